#pragma once

namespace vezoror::app {

// Builds the application and runs its event loop; answers the exit status.
int run(int argc, char** argv);

}  // namespace vezoror::app
