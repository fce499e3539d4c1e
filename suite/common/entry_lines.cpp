/*
 * Splits a desktop entry or D-Bus service file into lines, works out the line that stands in for a
 * blocked one, and encodes and recognises the original kept after it. The writing side is
 * replacementFor and savedLine; the reading side is keptLine, which takes two neighbouring lines
 * and, for the numbered form, decodes the second and checks with isReplacementFor that the first
 * is what blocking that original gives. Nothing here holds state, and the views handed back point
 * into the caller's text, which must outlive them.
 */
#include "entry_lines.h"

namespace entry_lines {

namespace {

    bool startsWith(std::string_view s, std::string_view prefix)
    {
        return s.substr(0, prefix.size()) == prefix;
    }

    // "%" has to be escaped as well, or an original that already holds "%3D" would come back with
    // "=". "Exec=foo %u" becomes "Exec%3Dfoo %25u".
    std::string encode(std::string_view line)
    {
        std::string out;
        out.reserve(line.size() + 8);
        for (char c : line) {
            if (c == '%')
                out += "%25";
            else if (c == '=')
                out += "%3D";
            else
                out += c;
        }
        return out;
    }

    // Only what encode writes: any other "%" or any "=" is not ours.
    bool decode(std::string_view value, std::string &line)
    {
        line.clear();
        line.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (c == '=')
                return false;
            if (c != '%') {
                line += c;
                continue;
            }
            // Near the end substr yields fewer than two characters, which match neither escape, so
            // a cut-off "%2" is refused.
            const std::string_view escape = value.substr(i + 1, 2);
            if (escape == "25")
                line += '%';
            else if (escape == "3D")
                line += '=';
            else
                return false;
            i += 2;
        }
        return true;
    }

}

std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        // The newline belongs to the line it ends, so contents and endings joined give the text
        // back byte for byte, and a final newline adds no empty line.
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view raw = text.substr(start, end - start);
        size_t endingSize = 0;
        // Lines are cut at LF alone, so a lone CR counts as an ending only at the end of the text;
        // one further inside stays in the content.
        if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n")
            endingSize = 2;
        else if (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r'))
            endingSize = 1;
        lines.push_back(
            { raw.substr(0, raw.size() - endingSize), raw.substr(raw.size() - endingSize) });
        start = end;
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view panelKey(std::string_view content)
{
    return content.substr(0, content.find('='));
}

std::string_view panelValue(std::string_view content)
{
    const size_t first = content.find('=');
    if (first == std::string_view::npos)
        return {};
    const std::string_view rest = content.substr(first + 1);
    // With a single "=" the whole rest is taken. "Exec=env A=1 vlc" yields "env A".
    return rest.substr(0, rest.find('='));
}

LauncherView launcherView(std::string_view content)
{
    LauncherView view;
    size_t begin = 0;
    while (begin < content.size() && isBlank(content[begin]))
        ++begin;
    const std::string_view line = content.substr(begin);
    if (line.empty() || line[0] == '#')
        return view;
    if (line[0] == '[') {
        // The last "]" closes the name, so "[a]b]" is group "a]b". Without any "]" the line is
        // neither header nor key.
        const size_t close = line.rfind(']');
        if (close != std::string_view::npos) {
            view.header = true;
            view.group = line.substr(1, close - 1);
        }
        return view;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return view;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && isBlank(key.back()))
        key.remove_suffix(1);
    view.key = key;
    return view;
}

bool isCommandKey(std::string_view key, std::string_view name)
{
    if (!startsWith(key, name))
        return false;
    std::string_view rest = key.substr(name.size());
    while (!rest.empty() && isBlank(rest.front()))
        rest.remove_prefix(1);
    // What follows the name must be empty or bracketed: "Exec [de]" passes for Exec, "ExecStart"
    // doesn't.
    return rest.empty() || (rest.front() == '[' && rest.back() == ']');
}

std::string replacementFor(std::string_view original)
{
    if (original.empty())
        return std::string(marker);
    const std::string_view key = launcherView(original).key;
    // A line without a key is replaced only as the panel's line ("Exec").
    if (key.empty())
        return std::string(marker);
    if (key == "DBusActivatable")
        return std::string(dbusOff);
    // Uses the key as the launcher reads it, so blanks around it are lost: "TryExec = vlc" gives
    // "TryExec=warning_dialog".
    return std::string(key) + "=warning_dialog";
}

bool isReplacementFor(std::string_view previous, std::string_view original, FileKind kind)
{
    if (kind == FileKind::Entry)
        return previous == replacementFor(original);
    const std::string_view key = launcherView(original).key;
    // Anything after the path must begin with a space, so a longer program name with the same
    // start isn't taken for the warning.
    if (key == "Exec")
        return previous == serviceMarker
            || (previous.size() > serviceMarker.size() && startsWith(previous, serviceMarker)
                && previous[serviceMarker.size()] == ' ');
    return key == "SystemdService" && previous == serviceUnitOff;
}

std::string savedLine(unsigned number, std::string_view original)
{
    return std::string(savedLinePrefix) + std::to_string(number) + '=' + encode(original);
}

unsigned savedLineNumber(std::string_view content)
{
    if (!startsWith(content, savedLinePrefix))
        return 0;
    unsigned number = 0;
    size_t i = savedLinePrefix.size();
    for (; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
        // Tested before multiplying: the largest number that can result is 1000000009, which a
        // 32-bit unsigned still holds.
        if (number > 100000000)
            return 0;
        number = number * 10 + unsigned(content[i] - '0');
    }
    // At least one digit and then "=" are required. A line numbered 0 can't be told from a
    // failure, so numbering has to start at 1.
    if (i == savedLinePrefix.size() || i == content.size() || content[i] != '=')
        return 0;
    return number;
}

bool keptLine(std::string_view previous, std::string_view content, std::string &original,
    bool &oldForm, FileKind kind)
{
    // A numbered line is judged by the current form alone. original may have been overwritten even
    // when the result is false.
    if (savedLineNumber(content) != 0) {
        const std::string_view value = content.substr(content.find('=') + 1);
        oldForm = false;
        // An empty value decodes to an empty original, which in an entry goes with the inserted
        // marker. In a service file it is refused, because an empty original has no key to match.
        return decode(value, original) && isReplacementFor(previous, original, kind);
    }
    if (kind != FileKind::Entry)
        return false;
    for (const std::string_view key :
        { std::string_view("Exec"), std::string_view("DBusActivatable") }) {
        const std::string_view replacement = key == "Exec" ? marker : dbusOff;
        // Prefix, key and "=": for Exec 17 + 4 + 1 = 22, so content[21] must be "=" and the
        // original starts at offset 22. This form kept it unencoded, so it is copied as it stands.
        const size_t prefix = oldSavedPrefix.size() + key.size() + 1;
        if (previous == replacement && startsWith(content, oldSavedPrefix)
            && content.size() >= prefix && content.substr(oldSavedPrefix.size(), key.size()) == key
            && content[prefix - 1] == '=') {
            original = std::string(content.substr(prefix));
            oldForm = true;
            return true;
        }
    }
    return false;
}

std::string unescapeValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Consumes the escaped character together with its backslash, so two backslashes and an
        // "n" give a backslash and an "n", not a newline.
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            // GLib keeps an unknown escape as it is.
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

}
