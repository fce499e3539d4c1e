/*
 * Turns the registry text into records and back. Parsing merges lines of the same name and fills
 * in the panel's reason where none is given; formatting leaves that reason out where it stands
 * alone, so both agree on what a bare name means.
 */
#include "registry.h"

#include <algorithm>

namespace {

void addReason(RegistryRecord &record, std::string_view reason)
{
    if (std::find(record.reasons.begin(), record.reasons.end(), reason) == record.reasons.end())
        record.reasons.emplace_back(reason);
}

}

std::vector<RegistryRecord> parseRegistry(std::string_view text)
{
    std::vector<RegistryRecord> records;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        // Without a tab find gives npos, which min turns into the line's length: the whole line is
        // the name.
        const size_t nameEnd = std::min(line.find('\t'), line.size());
        if (nameEnd == 0)
            continue;
        const std::string_view name = line.substr(0, nameEnd);
        auto record = std::find_if(records.begin(), records.end(),
            [name](const RegistryRecord &r) { return r.entry == name; });
        if (record == records.end())
            record = records.insert(records.end(), RegistryRecord { std::string(name), {} });

        bool anyReason = false;
        // at rests on a tab. For "a", tab, "panel", tab, the first round takes 2 to 7, the second
        // finds an empty piece at 8 and skips it.
        for (size_t at = nameEnd; at < line.size();) {
            const size_t from = at + 1;
            size_t to = line.find('\t', from);
            if (to == std::string_view::npos)
                to = line.size();
            if (to > from) {
                addReason(*record, line.substr(from, to - from));
                anyReason = true;
            }
            at = to;
        }
        if (!anyReason)
            addReason(*record, registryPanelReason);
    }
    return records;
}

std::string formatRegistry(const std::vector<RegistryRecord> &records)
{
    std::string text;
    for (const RegistryRecord &record : records) {
        if (record.reasons.empty())
            continue;
        text += record.entry;
        // A sole reason other than the panel's must be written out, or parseRegistry would read
        // the bare name as a panel block.
        if (record.reasons.size() != 1 || record.reasons.front() != registryPanelReason) {
            for (const std::string &reason : record.reasons)
                text += '\t' + reason;
        }
        text += '\n';
    }
    return text;
}
