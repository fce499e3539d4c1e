#pragma once

#include <cstdlib>

// Qt's xcb platform loads the X server's GL driver (Mesa's, with LLVM: some
// 10 MB and its loading time) when it makes the first window, unless
// QT_XCB_GL_INTEGRATION says "none"; the suite's widgets are drawn in
// software. As the panel does (startup.cpp), set for this process only when
// the user has not set it. The programs that call this start no others, so
// nothing inherits it.
inline void leaveOpenGlOut()
{
    if (!std::getenv("QT_XCB_GL_INTEGRATION"))
        setenv("QT_XCB_GL_INTEGRATION", "none", 0);
}
