#include "block_origin.h"

#include "registry.h"
#include "small_file.h"

#include <algorithm>

namespace {

// Some 20,000 entries; a bigger file is read no further.
constexpr qint64 kMaxBytes = 1024 * 1024;
const QByteArray kAppsFolder = "/usr/share/applications/";

bool panelOnly(const RegistryRecord &record)
{
    return record.reasons.size() == 1 && record.reasons.front() == registryPanelReason;
}

}

namespace BlockOrigin {

bool panelCanLift(const QByteArray &entryPath, const QByteArray &registryText)
{
    const std::vector<RegistryRecord> records
        = parseRegistry(std::string_view(registryText.constData(), size_t(registryText.size())));
    if (entryPath.isEmpty())
        return std::all_of(records.begin(), records.end(), panelOnly);
    // The registry names entries of the applications folder by their file name.
    if (!entryPath.startsWith(kAppsFolder))
        return false;
    const QByteArray name = entryPath.mid(kAppsFolder.size());
    if (name.isEmpty() || name.contains('/'))
        return false;
    return std::any_of(records.begin(), records.end(), [&name](const RegistryRecord &record) {
        return record.entry == name.toStdString() && panelOnly(record);
    });
}

QByteArray readRegistry()
{
    return SmallFile::read(registryFile, kMaxBytes);
}

}
