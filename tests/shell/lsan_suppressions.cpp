// Leak checks of sanitizer builds: the X connection GDK keeps open to the
// end, fontconfig's cache and JavaScriptCore's per-process data are never
// freed by those libraries. Our own allocations stay checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11.so\n"
         "leak:libxcb.so\n"
         "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
