#pragma once

#include <cstdlib>

// Qt's xcb platform loads the X server's GL driver (Mesa's, with LLVM: some
// 10 MB and its loading time) unless QT_XCB_GL_INTEGRATION says "none"; the
// suite's widgets are drawn in software. As the panel does (startup.cpp):
// set for this process only when the user has not set it, from before the
// application object is made until after, and taken out again once the
// platform has read it, so nothing this process starts inherits it.
class WithoutOpenGl {
public:
    WithoutOpenGl()
        : own(!std::getenv(name) && setenv(name, "none", 0) == 0)
    {
    }
    // Call once the application object exists.
    void platformStarted()
    {
        if (own)
            unsetenv(name);
        own = false;
    }

private:
    static constexpr const char *name = "QT_XCB_GL_INTEGRATION";
    bool own;
};
