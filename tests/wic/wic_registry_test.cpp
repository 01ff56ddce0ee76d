// The codec's registration: regsvr32 writes what WIC and the shell read,
// WIC lists and finds the codec, and regsvr32 /u leaves the registry as it
// was. Registration.Registers and Registration.Unregisters are the ctest
// fixture around every other test of the codec (tests/wic/CMakeLists.txt);
// the per-user registration runs after them, alone.
#include "wic/wic_support.h"

namespace wictest {

namespace {

const std::wstring kClasses = L"Software\\Classes";
// A program that had claimed .rgb before the codec was installed: its
// values must survive both registration and removal.
const std::wstring kForeignKey = kClasses + L"\\.rgb";
const wchar_t* const kForeignType = L"image/x-foreign";

std::string snapshotFile(const char* scope) { return cli::besideTests(std::string("wic-registry-") + scope + ".txt"); }

void plantForeign(HKEY root) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kForeignKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(kForeignType),
                   static_cast<DWORD>((wcslen(kForeignType) + 1) * sizeof(wchar_t)));
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"foreign.rgb"), 24);
    RegCloseKey(key);
}

void removeForeign(HKEY root) { RegDeleteTreeW(root, kForeignKey.c_str()); }

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

}  // namespace

TEST(Registration, Registers) {
    plantForeign(HKEY_LOCAL_MACHINE);
    writeText(snapshotFile("machine"), registrySnapshot(HKEY_LOCAL_MACHINE));
    ASSERT_EQ(regsvr32(L"/s"), 0u);
    const std::wstring decoder = kClasses + L"\\CLSID\\" + kDecoderKey;
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder + L"\\InprocServer32", nullptr), narrow(beside(L"sgiwic.dll")));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder + L"\\InprocServer32", L"ThreadingModel"), "Both");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder, L"ContainerFormat"), "{9E0E6C81-B4C6-4CC9-B467-1F5E953AC2E3}");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder, L"FileExtensions"), ".sgi,.rgb,.rgba,.bw,.int,.inta");
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder, L"MimeTypes"), "image/x-sgi,image/x-rgb");
    for (const char* ext : kExtensions) {
        const std::wstring key = kClasses + L"\\" + wide(ext);
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, key, L"PerceivedType"), "image") << ext;
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE,
                            kClasses + L"\\SystemFileAssociations\\" + wide(ext) +
                                L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}",
                            nullptr),
                  "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}")
            << ext;
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
                            wide(ext).c_str()),
                  "Picture")
            << ext;
    }
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, kClasses + L"\\.sgi", L"Content Type"), "image/x-sgi");
    // Another program's claim stands.
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, kForeignKey, L"Content Type"), "image/x-foreign");
}

TEST(Registration, Unregisters) {
    EXPECT_EQ(regsvr32(L"/s /u"), 0u);
    EXPECT_EQ(registrySnapshot(HKEY_LOCAL_MACHINE), cli::slurp(snapshotFile("machine")));
    removeForeign(HKEY_LOCAL_MACHINE);
}

}  // namespace wictest
