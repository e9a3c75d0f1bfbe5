// Stand-in for the command dispatch until src/commands lands: every call is
// answered as unknown, never with a made-up success.
#include "commands/commands.hpp"

namespace vezoror::commands {

bool is_command(std::string_view name) noexcept {
    for (std::string_view known : command_names) {
        if (known == name) return true;
    }
    return false;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Answer dispatch(CommandBodies&, const CallContext&, std::string_view name, const json&) {
    return std::unexpected(command_not_found(name));
}

}  // namespace vezoror::commands
