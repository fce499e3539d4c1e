#pragma once

#include <string>
#include <string_view>
#include <vector>

// The registry of blocked entries, /var/lib/vek-tessavor/blacklist: one line an
// entry, its desktop file name, then a tab before each reason it is blocked for.
// A name alone is blocked by the panel, which is all the first form held, so a
// registry of panel blocks only reads and is written as it always was:
//
//   firefox-esr.desktop
//   gimp.desktop<TAB>policy /etc/vek-tessavor/blacklist.d/site.list
//   vlc.desktop<TAB>panel<TAB>policy /etc/vek-tessavor/blacklist.d/site.list
struct RegistryRecord {
    std::string entry;
    std::vector<std::string> reasons;
};

// The reason of a block asked for in the panel (change_file.sh add).
inline constexpr std::string_view registryPanelReason = "panel";
// The reason of a block that a policy file lists: "policy " and its path.
inline constexpr std::string_view registryPolicyPrefix = "policy ";

// Reads both the old form (one desktop file name a line) and the extended one.
// Blank lines and lines starting with a tab (no name) are skipped; a name that
// comes twice is one record with the reasons of both lines, each reason once,
// in the order first seen. Bytes are kept as they are, a CR included.
std::vector<RegistryRecord> parseRegistry(std::string_view text);

// The registry text of records, in their order: a record blocked by the panel
// alone as its bare name. A record without reasons is not blocked and is left
// out. Names and reasons hold no tab or newline (the change program registers
// no such name).
std::string formatRegistry(const std::vector<RegistryRecord> &records);
