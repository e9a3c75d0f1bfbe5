#pragma once

namespace vezoror::app {

// Builds the application and runs its event loop; answers the exit status.
int run(int argc, char** argv);

// Brings the control window up: back on the taskbar, shown, restored, focused.
// Main thread; other threads go through framework::post_to_main.
void show_control();
// Hides the control window and takes it off the taskbar.
void hide_control();

}  // namespace vezoror::app
