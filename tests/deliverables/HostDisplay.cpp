// The host's side of the X display (kept apart: the X headers' macros clash with other headers).
#include "PluginHost.h"

#include <X11/Xlib.h>

namespace halvek::test
{
namespace
{
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void passWindowManagerErrors()
{
    XSetErrorHandler(ignoreXError);
}
} // namespace halvek::test
