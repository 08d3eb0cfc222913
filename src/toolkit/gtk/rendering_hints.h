#pragma once

// Every page of the shell is drawn without the GPU (hardware acceleration is off in every view's
// settings, web_context.cpp). Two pieces of start-up work serve GPU drawing only, and both lie on
// the way to the first page: GDK's GL probe when the X display opens, which loads the whole Mesa
// driver to pick a GL visual, and the engine's DMA-BUF renderer, whose set-up in the first web
// process comes before that process can load a page (together about 40 ms of a 0.35 s start);
// a third, the engine's look-up of a GPU device for its web processes, costs memory.
// Both are turned off through the variables that GDK and the engine read: before the display
// opens, and so for the first web process, which inherits them. Once the first page has loaded
// they are withdrawn, so that no program the shell starts later (the user's browser, a file
// manager) inherits them. A variable the user has set is left as it is, and never withdrawn.
// Main thread.

#include <string>
#include <vector>

namespace qf::gtk {

class RenderingHints {
public:
    // Before GTK opens the display.
    void set();
    // Once the first page has loaded; a second call does nothing.
    void withdraw();

private:
    std::vector<std::string> m_set; // the variables this object set
};

} // namespace qf::gtk
