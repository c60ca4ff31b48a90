// Reports of the thread sanitizer that lie wholly inside the framework and
// are left alone on purpose; linked into every test program.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && ! defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    // Cancelling a web stream from another thread is the framework's way to
    // end a blocked transfer: cleanup() clears the connection handle under the
    // stream's own lock, while the reading thread's error check reads it
    // without that lock. The reader only compares it with null and then takes
    // the lock before it uses the connection, so the race is on a flag, not
    // on the connection.
    return "race:juce::WebInputStream::Pimpl::cleanup\n";
}
#endif
