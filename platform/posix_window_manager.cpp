// The POSIX window manager stand-in arrives with the hot-key window.
