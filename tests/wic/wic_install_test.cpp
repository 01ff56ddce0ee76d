// Registrations other than the build's machine-wide one, each run alone
// after it is removed (tests/wic/CMakeLists.txt): the per-user one
// (regsvr32 /n /i:user), and the installer's, silent.
#include "wic/wic_support.h"

namespace wictest {

namespace {

// A small SGI file, folder/probe.sgi.
std::string writeProbe(const std::string& folder) {
    const std::string name = folder + "/probe.sgi";
    const Bytes file = cli::sgiFile(cli::pattern(4, 3, 3), false);
    std::ofstream(std::filesystem::u8path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return name;
}

// Decodes it through WIC in a COM session of its own.
HRESULT decodesSgi(const std::string& folder) {
    const std::string name = writeProbe(folder);
    Client client;
    return decodeFile(client.factory(), name).hr;
}

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\sgifilter-"
#if defined(_WIN64)
                                     L"win64";
#else
                                     L"win32";
#endif

}  // namespace

// For a user without administrator's rights: HKCU\Software\Classes, which
// COM and WIC on Windows read before the machine's keys.
TEST(PerUser, RegistersForTheUserAloneAndUnregisters) {
    const std::string folder = cli::makeTestFolder();
    const std::string machineBefore = registrySnapshot(HKEY_LOCAL_MACHINE);
    const std::string userBefore = registrySnapshot(HKEY_CURRENT_USER);
    EXPECT_EQ(decodesSgi(folder), WINCODEC_ERR_COMPONENTNOTFOUND) << "the codec is registered already";
    ASSERT_EQ(regsvr32(L"/s /n /i:user"), 0u);
    const std::wstring decoder = std::wstring(L"Software\\Classes\\CLSID\\") + kDecoderKey + L"\\InprocServer32";
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, decoder, nullptr), narrow(beside(L"sgiwic.dll")));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder, nullptr), "<absent>");
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, L"Software\\Classes\\.sgi", L"PerceivedType"), "image");
    // Wine 8 reads neither COM's classes nor WIC's categories from the
    // user's keys (docs/windows-codec.md): the registration is written and
    // taken back exactly, but only real Windows uses it.
    Ptr<IUnknown> decoderObject;
    {
        Client client;
        EXPECT_EQ(CoCreateInstance(kDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(decoderObject.out())),
                  REGDB_E_CLASSNOTREG)
            << "Wine's COM now finds classes registered for the user: docs/windows-codec.md says it does not";
        decoderObject.reset();
    }
    EXPECT_EQ(decodesSgi(folder), WINCODEC_ERR_COMPONENTNOTFOUND)
        << "Wine's WIC now finds a codec registered for the user alone: docs/windows-codec.md says it does not";
    EXPECT_EQ(regsvr32(L"/s /u /n /i:user"), 0u);
    EXPECT_EQ(registrySnapshot(HKEY_CURRENT_USER), userBefore);
    EXPECT_EQ(registrySnapshot(HKEY_LOCAL_MACHINE), machineBefore);
    cli::removeTestFolder(folder);
}

// The installer, silent, into a folder of the test's choosing: the files,
// the codec registered from there and working, the entry in the list of
// programs; then its uninstaller, silent: nothing left of any of it.
TEST(Installer, InstallsAndUninstallsSilently) {
    const std::string folder = cli::makeTestFolder();
    const std::string machineBefore = registrySnapshot(HKEY_LOCAL_MACHINE);
    std::string uninstallBefore;
    dumpKey(HKEY_LOCAL_MACHINE, kUninstallKey, &uninstallBefore);
    wchar_t drive[MAX_PATH];
    GetTempPathW(MAX_PATH, drive);
    const std::wstring target = std::wstring(drive) + L"sgifilter installed " + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(runAndWait(wide(cli::besideTests(WIC_INSTALLER)), L"/S /D=" + target), 0u);
    for (const wchar_t* file : {L"\\bin\\sgifilter.dll", L"\\bin\\hostkernel.dll", L"\\bin\\sgiwic.dll",
                                L"\\bin\\sgihost.exe", L"\\include\\sgifilter\\host_abi.h", L"\\README.md",
                                L"\\uninstall.exe"})
        EXPECT_NE(GetFileAttributesW((target + file).c_str()), INVALID_FILE_ATTRIBUTES) << narrow(file);
    const std::wstring decoder = std::wstring(L"Software\\Classes\\CLSID\\") + kDecoderKey + L"\\InprocServer32";
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, decoder, nullptr), narrow(target + L"\\bin\\sgiwic.dll"));
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString"),
              "\"" + narrow(target) + "\\uninstall.exe\" /S");
    // A program outside the build tree decodes through the installed codec,
    // which finds the host kernel and the module beside itself.
    const std::string client = folder + "/wic_client.exe";
    ASSERT_TRUE(CopyFileW(beside(L"wic_client.exe").c_str(), wide(client).c_str(), FALSE));
    writeProbe(folder);
    cli::Ran decoded = cli::runProgram(folder, client, "probe.sgi");
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out.substr(0, 7), "4 3 24 ") << decoded.out;

    // The uninstaller runs from a copy of itself in the temporary folder
    // and returns at once: its work is done when the folder is gone.
    ASSERT_EQ(runAndWait(target + L"\\uninstall.exe", L"/S"), 0u);
    for (int wait = 0; wait < 300 && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES; ++wait) Sleep(100);
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "the installation's folder is left";
    for (int wait = 0; wait < 50 && registrySnapshot(HKEY_LOCAL_MACHINE) != machineBefore; ++wait) Sleep(100);
    EXPECT_EQ(registrySnapshot(HKEY_LOCAL_MACHINE), machineBefore);
    std::string uninstallAfter;
    dumpKey(HKEY_LOCAL_MACHINE, kUninstallKey, &uninstallAfter);
    EXPECT_EQ(uninstallAfter, uninstallBefore);
    EXPECT_EQ(cli::runProgram(folder, client, "probe.sgi").status, 1);
    cli::removeTestFolder(folder);
}

}  // namespace wictest
