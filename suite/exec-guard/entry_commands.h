#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Exec and TryExec values of an entry's main group, as a launcher reads
// them: for a blocked entry the lines it had before the block.
struct EntryCommands {
    std::optional<std::string> exec;
    std::optional<std::string> tryExec;
};

// The entry's lines as they stand.
EntryCommands currentCommands(std::string_view text);

// What a blocked entry started: its kept original lines; the lines as they
// stand where nothing is kept and the entry is not (yet) blocked.
EntryCommands originalCommands(std::string_view text);

// The value of a line KEY=VALUE as GLib reads it: blanks after "=" skipped.
std::string valueOfLine(std::string_view line);
