// What the sanitizer build of the window's tests leaves to the libraries it
// cannot see into. Only read in that build.
//
// The web engine frees some of its own objects, while a page is torn down,
// with a smaller size than they were made with (a sized delete inside the
// library); AddressSanitizer would stop there, so that one check is off for
// this program. Leaks are suppressed by library only: what the web engine,
// fontconfig and udev keep until exit is theirs.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\n"
         "leak:libfontconfig.so\n"
         "leak:libudev.so\n";
}
