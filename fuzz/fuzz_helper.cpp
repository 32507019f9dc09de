// The privileged helper's command parser: never crashes, and accepts only its two commands.

#include "core_helper.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const zevi::helper::Command command = zevi::helper::parseCommand(line);
    using Kind = zevi::helper::Command::Kind;
    if (command.kind == Kind::stop && line != "stop")
        std::abort();
    if (command.kind == Kind::start && (line.substr(0, 6) != "start " || command.argument.empty()
                                        || command.argument.find_first_of("\n\r") != std::string::npos))
        std::abort();
    return 0;
}
