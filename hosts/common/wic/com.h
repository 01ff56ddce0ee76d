// COM and the Windows Imaging Component as every Windows host of the module
// uses them: a COM pointer released on every way out, COM joined for as
// long as a thread needs it, WIC's factory, a stream over one of the host's
// own files, and a codec's failure in words.
#ifndef HOSTS_COMMON_WIC_COM_H
#define HOSTS_COMMON_WIC_COM_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <wincodec.h>

#include <string>

#include "hosts/common/files/io_result.h"

namespace sgihost {

// A COM pointer, released on every way out.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// COM on the calling thread while a reader or writer lives: each thread of
// a batch decodes and encodes files of its own, and joins the process's
// multithreaded apartment for as long as it does.
class ComOnThread {
public:
    ComOnThread() : started_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComOnThread() {
        if (SUCCEEDED(started_)) CoUninitialize();
    }
    ComOnThread(const ComOnThread&) = delete;
    ComOnThread& operator=(const ComOnThread&) = delete;
    // A thread that the program had put in another apartment can use COM all the same.
    bool ready() const { return SUCCEEDED(started_) || started_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT started_;
};

// WIC's factory, or the reason there is none.
IoResult makeFactory(IWICImagingFactory** factory);

// The codecs read and write through the host's own stream: its reads and
// writes are the C runtime's, whose failures keep their errno, and a file
// that ends early is told apart from damage.
class FileStream : public IStream {
public:
    explicit FileStream(FILE* file) : file_(file) {}

    // The stream's file is closed by its owner: later calls (a codec that
    // kept a reference) fail instead of touching it.
    void detach() { file_ = nullptr; }
    int error() const { return error_; }  // the errno of the first failed read or write; 0 for none
    bool ended() const { return ended_; }  // a read found the end of the file

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* facts, DWORD) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override;

private:
    virtual ~FileStream() = default;
    HRESULT failed(HRESULT hr);

    FILE* file_;
    LONG references_ = 1;
    int error_ = 0;
    bool ended_ = false;
};

// The stream as its owner holds it: detached and let go of before the file closes.
class OwnedStream {
public:
    ~OwnedStream() { reset(); }
    void open(FILE* file) {
        reset();
        stream_ = new FileStream(file);
    }
    void reset() {
        if (stream_) {
            stream_->detach();
            stream_->Release();
        }
        stream_ = nullptr;
    }
    FileStream* get() const { return stream_; }

private:
    FileStream* stream_ = nullptr;
};

// What a codec's failure says, after the codec's name (" found its header
// bad"): its words where it has some here, else its code.
std::string failureReason(HRESULT hr);

}  // namespace sgihost

#endif
