// The settings file: a reader that takes what it can and says what it
// can't, and a writer that changes only the lines of what changed.
#include "settings/settings.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "platform/files.h"

namespace {

// Past this the file can't be the game's own: the rest is not read.
constexpr size_t maxFileBytes = 64 * 1024;
// A file that is all bad lines is told by its first warnings.
constexpr size_t maxWarnings = 20;

constexpr int maxPictureSide = 16384;

const char* const sideNames[2] = {"left", "right"};
const char* const actionNames[keyActionCount] = {"left", "right", "jump"};
const char byteOrderMark[] = "\xEF\xBB\xBF";

// Keys the game itself answers to in the menu or the match; a side's action
// on one of them would do both.
const SDL_Scancode gameKeys[] = {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_P, SDL_SCANCODE_F1,
                                 SDL_SCANCODE_F2, SDL_SCANCODE_F9};

// Changes A to Z only, byte by byte and independent of the locale; bytes of non-ASCII characters
// pass through as they are.
std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A decimal number of at most 5 digits and nothing else.
bool readNumber(const std::string& text, int* value)
{
    // Five digits keep the result at 99999 or less, so neither the sum below nor the products in
    // readDrawing can overflow an int. A sign is not a digit, so "-5" is refused. On failure
    // *value keeps what it held.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

// "WxH" (or "W x H"), both numbers.
bool readSize(const std::string& text, int* width, int* height)
{
    // Splits at the first x of either case. "1024X768" gives 1024 and 768, while "1024x768x2"
    // fails because "768x2" is no number. The width may already be stored when the height fails,
    // so callers use the results only on true.
    size_t x = lower(text).find('x');
    if (x == std::string::npos) {
        return false;
    }
    return readNumber(trimmed(text.substr(0, x)), width) && readNumber(trimmed(text.substr(x + 1)), height);
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Each setting's value as the file spells it.
std::string screenText(bool fullScreen) { return fullScreen ? "fullscreen" : "window"; }

std::string drawingText(const Settings& s)
{
    return s.drawingWidth > 0 ? sizeText(s.drawingWidth, s.drawingHeight) : "auto";
}

std::string padsText(PadOrder pads)
{
    return pads == PadOrder::Swapped ? "swapped" : pads == PadOrder::Off ? "off" : "auto";
}

std::string onOffText(bool on) { return on ? "on" : "off"; }

// One "name = value" line of the file.
struct SettingLine {
    std::string name;
    std::string value;
};

// Every setting of the record, in the file's order. The window's size is
// never smaller than the game opens, so what is written reads back.
std::vector<SettingLine> settingLines(const Settings& s)
{
    std::vector<SettingLine> lines;
    lines.push_back({"screen", screenText(s.fullScreen)});
    lines.push_back({"window", sizeText(std::clamp(s.windowWidth, smallestWindowWidth, maxPictureSide),
                                        std::clamp(s.windowHeight, smallestWindowHeight, maxPictureSide))});
    lines.push_back({"drawing", drawingText(s)});
    for (int side = 0; side < 2; side++) {
        for (int action = 0; action < keyActionCount; action++) {
            lines.push_back({std::string(sideNames[side]) + "." + actionNames[action], s.keys[side].names[action]});
        }
    }
    lines.push_back({"pads", padsText(s.pads)});
    lines.push_back({"volume", std::to_string(s.volume)});
    lines.push_back({"captions", onOffText(s.captions)});
    lines.push_back({"computer", computerLevelName(s.computer)});
    if (!s.lobby.empty()) {
        lines.push_back({"lobby", s.lobby});
    }
    lines.push_back({"join", s.joinAddress});
    return lines;
}

// The lines of after that differ from before.
std::vector<SettingLine> changedLines(const Settings& before, const Settings& after)
{
    const std::vector<SettingLine> was = settingLines(before);
    std::vector<SettingLine> changed;
    for (const SettingLine& line : settingLines(after)) {
        bool same = false;
        for (const SettingLine& old : was) {
            same = same || (old.name == line.name && old.value == line.value);
        }
        if (!same) {
            changed.push_back(line);
        }
    }
    return changed;
}

bool startsWithByteOrderMark(const std::string& text) { return text.rfind(byteOrderMark, 0) == 0; }

bool isGameKey(SDL_Scancode code)
{
    for (SDL_Scancode key : gameKeys) {
        if (key == code) {
            return true;
        }
    }
    return false;
}

// Where each of the six actions stands while the file is read.
struct Binding {
    SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
    // Also tells the two kinds of binding apart: above 0 the file chose the key, and the conflict
    // checks rely on that.
    int line = 0; // the line that set it; 0 for the default
};

class Reader {
public:
    Reader(const std::string& source, std::vector<std::string>* warnings)
        : source(source), warnings(warnings)
    {
        for (int side = 0; side < 2; side++) {
            for (int action = 0; action < keyActionCount; action++) {
                bindings[side][action].code = defaultCode(side, action);
            }
        }
    }

    void readLine(int number, const std::string& rawLine)
    {
        line = number;
        const std::string text = trimmed(rawLine);
        if (text.empty() || text[0] == '#' || text[0] == ';') {
            return;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos) {
            warn("\"" + shorten(text) + "\" is not a setting (name = value); ignored");
            return;
        }
        const std::string name = lower(trimmed(text.substr(0, equals)));
        const std::string value = trimmed(text.substr(equals + 1));
        if (name == "screen") {
            readScreen(value);
        } else if (name == "window") {
            readWindow(value);
        } else if (name == "drawing") {
            readDrawing(value);
        } else if (name == "pads") {
            readPads(value);
        } else if (name == "volume") {
            readVolume(value);
        } else if (name == "captions") {
            readCaptions(value);
        } else if (name == "computer") {
            readComputer(value);
        } else if (name == "lobby") {
            readLobby(value);
        } else if (name == "join") {
            readJoin(value);
        } else if (!readKey(name, value)) {
            warn("unknown setting \"" + shorten(name) + "\"; ignored");
        }
    }

    // After the last line: defaults that an explicit binding took, the
    // names of the keys into the record, and the count of warnings not told.
    void finish()
    {
        resolveDefaults();
        if (untold > 0 && warnings != nullptr) {
            warnings->push_back(source + ": and " + std::to_string(untold) + " more");
        }
        for (int side = 0; side < 2; side++) {
            for (int action = 0; action < keyActionCount; action++) {
                const SDL_Scancode code = bindings[side][action].code;
                settings.keys[side].names[action] =
                    code == SDL_SCANCODE_UNKNOWN ? "" : SDL_GetScancodeName(code);
            }
        }
    }

    Settings settings;

private:
    void warn(const std::string& what)
    {
        if (warnings == nullptr) {
            return;
        }
        if (warnings->size() >= maxWarnings) {
            untold++;
            return;
        }
        warnings->push_back(source + " line " + std::to_string(line) + ": " + what);
    }

    static SDL_Scancode defaultCode(int side, int action)
    {
        return SDL_GetScancodeFromName(defaultKeyName(side, static_cast<KeyAction>(action)));
    }

    // Long or binary junk is quoted by its start only.
    static std::string shorten(const std::string& text)
    {
        std::string out;
        // The comparison holds for signed and unsigned char alike: bytes outside printable ASCII
        // turn into question marks, one per byte. A text of exactly 40 bytes is quoted whole,
        // without the dots.
        for (char c : text.substr(0, 40)) {
            out += (c >= 32 && c < 127) ? c : '?';
        }
        return text.size() > 40 ? out + "..." : out;
    }

    void readScreen(const std::string& value)
    {
        const std::string v = lower(value);
        if (v == "fullscreen") {
            settings.fullScreen = true;
        } else if (v == "window") {
            settings.fullScreen = false;
        } else {
            warn("screen \"" + shorten(value) + "\" is neither fullscreen nor window; using " +
                 screenText(settings.fullScreen));
        }
    }

    void readWindow(const std::string& value)
    {
        int w = 0;
        int h = 0;
        if (!readSize(value, &w, &h) || w < smallestWindowWidth || h < smallestWindowHeight ||
            w > maxPictureSide || h > maxPictureSide) {
            warn("window \"" + shorten(value) + "\" is not a size from " +
                 sizeText(smallestWindowWidth, smallestWindowHeight) + " to " +
                 sizeText(maxPictureSide, maxPictureSide) + "; using " +
                 sizeText(settings.windowWidth, settings.windowHeight));
            return;
        }
        settings.windowWidth = w;
        settings.windowHeight = h;
    }

    void readDrawing(const std::string& value)
    {
        if (lower(value) == "auto") {
            settings.drawingWidth = 0;
            settings.drawingHeight = 0;
            return;
        }
        int w = 0;
        int h = 0;
        const std::string standing = drawingText(settings);
        if (!readSize(value, &w, &h) || w < 160 || h < 120 || w > maxPictureSide ||
            h > maxPictureSide) {
            warn("drawing \"" + shorten(value) + "\" is neither auto nor a size like 1024x768; using " +
                 standing);
            return;
        }
        if (w * 3 != h * 4) {
            warn("drawing " + sizeText(w, h) + " is not 4:3 (like 1024x768); using " + standing);
            return;
        }
        settings.drawingWidth = w;
        settings.drawingHeight = h;
    }

    void readPads(const std::string& value)
    {
        const std::string v = lower(value);
        if (v == "auto") {
            settings.pads = PadOrder::Auto;
        } else if (v == "swapped") {
            settings.pads = PadOrder::Swapped;
        } else if (v == "off") {
            settings.pads = PadOrder::Off;
        } else {
            warn("pads \"" + shorten(value) + "\" is not auto, swapped or off; using " +
                 padsText(settings.pads));
        }
    }

    void readVolume(const std::string& value)
    {
        int volume = 0;
        if (!readNumber(value, &volume) || volume > 100) {
            warn("volume \"" + shorten(value) + "\" is not a number from 0 to 100; using " +
                 std::to_string(settings.volume));
            return;
        }
        settings.volume = volume;
    }

    void readCaptions(const std::string& value)
    {
        const std::string v = lower(value);
        if (v == "on" || v == "off") {
            settings.captions = v == "on";
        } else {
            warn("captions \"" + shorten(value) + "\" is neither on nor off; using " +
                 onOffText(settings.captions));
        }
    }

    // A host name or a dotted address, and a port after a colon: letters,
    // digits, dots, dashes and colons only, at most 100 of them.
    void readJoin(const std::string& value)
    {
        bool plain = value.size() <= 100;
        for (char c : value) {
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '.' || c == '-' || c == ':');
        }
        if (!plain) {
            warn("join \"" + shorten(value) + "\" is not an address like 192.168.1.20:7640; using " +
                 (settings.joinAddress.empty() ? "none" : settings.joinAddress));
            return;
        }
        settings.joinAddress = value;
    }

    void readComputer(const std::string& value)
    {
        if (!computerLevelFromName(lower(value).c_str(), &settings.computer)) {
            warn("computer \"" + shorten(value) + "\" is not easy, normal or hard; using " +
                 computerLevelName(settings.computer));
        }
    }

    // HOST or HOST:PORT, a name or an IPv4 address; empty for none.
    void readLobby(const std::string& value)
    {
        const size_t colon = value.rfind(':');
        const std::string host = value.substr(0, colon);
        int port = 0;
        const bool portOk = colon == std::string::npos ||
                            (readNumber(value.substr(colon + 1), &port) && port >= 1 && port <= 65535);
        const bool hostOk = !host.empty() && host.size() <= 253 &&
                            host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                                std::string::npos;
        if (!value.empty() && (!hostOk || !portOk)) {
            warn("lobby \"" + shorten(value) + "\" is not HOST or HOST:PORT; using " +
                 (settings.lobby.empty() ? std::string("none") : settings.lobby));
            return;
        }
        settings.lobby = value;
    }

    std::string actionName(int side, int action) const
    {
        return std::string(sideNames[side]) + "." + actionNames[action];
    }

    // "left.jump = Space" and the like; false when the name is no key setting.
    bool readKey(const std::string& name, const std::string& value)
    {
        for (int side = 0; side < 2; side++) {
            for (int action = 0; action < keyActionCount; action++) {
                if (name == actionName(side, action)) {
                    bindKey(side, action, value);
                    return true;
                }
            }
        }
        return false;
    }

    void bindKey(int side, int action, const std::string& value)
    {
        const std::string setting = actionName(side, action);
        Binding& binding = bindings[side][action];
        const std::string fallback =
            binding.code == SDL_SCANCODE_UNKNOWN ? "no key" : SDL_GetScancodeName(binding.code);
        const SDL_Scancode code = SDL_GetScancodeFromName(value.c_str());
        if (code == SDL_SCANCODE_UNKNOWN) {
            warn(setting + " \"" + shorten(value) + "\" is not a key name SDL knows; using " + fallback);
            return;
        }
        if (isGameKey(code)) {
            warn(setting + " " + SDL_GetScancodeName(code) +
                 " is one of the game's own keys (Esc, P, F1, F2, F9); using " + fallback);
            return;
        }
        // Only keys set by earlier lines block this one; the first line to claim a key keeps it. A
        // clash with a default is left to finish, so that "left.jump = Up" followed by "right.jump
        // = W" can swap the two keys.
        for (int s = 0; s < 2; s++) {
            for (int a = 0; a < keyActionCount; a++) {
                const Binding& other = bindings[s][a];
                if ((s != side || a != action) && other.line > 0 && other.code == code) {
                    warn(setting + " " + SDL_GetScancodeName(code) + " is already " +
                         actionName(s, a) + "'s key (line " + std::to_string(other.line) +
                         "); this binding is dropped, using " + fallback);
                    return;
                }
            }
        }
        binding.code = code;
        binding.line = line;
    }

    // An action left at its default loses nothing to a binding made in the
    // file: the binding on its key is the later one and goes, its action back
    // to its own default, which may in turn take another's. Each round puts
    // one binding back, so this ends within six rounds.
    void resolveDefaults()
    {
        // The scan starts over after each change, because the restored default may now clash with
        // another binding. With left.jump = Up and right.left = W, right.jump's default sends
        // left.jump back to W, and in the next round that W sends right.left back to Left.
        bool changed = true;
        while (changed) {
            changed = false;
            for (int side = 0; side < 2 && !changed; side++) {
                for (int action = 0; action < keyActionCount && !changed; action++) {
                    changed = dropBindingOnDefault(side, action);
                }
            }
        }
    }

    bool dropBindingOnDefault(int side, int action)
    {
        const Binding& standing = bindings[side][action];
        if (standing.line > 0) {
            return false;
        }
        for (int s = 0; s < 2; s++) {
            for (int a = 0; a < keyActionCount; a++) {
                Binding& other = bindings[s][a];
                if (other.line > 0 && other.code == standing.code) {
                    line = other.line;
                    other.code = defaultCode(s, a);
                    other.line = 0;
                    warn(actionName(s, a) + " " + SDL_GetScancodeName(standing.code) + " is " +
                         actionName(side, action) + "'s key; this binding is dropped, using " +
                         defaultKeyName(s, static_cast<KeyAction>(a)));
                    return true;
                }
            }
        }
        return false;
    }

    std::string source;
    std::vector<std::string>* warnings;
    int line = 0;
    int untold = 0; // warnings past maxWarnings
    Binding bindings[2][keyActionCount];
};

// The setting a line of the file sets ("" for a comment, a blank or a line
// with no "="), lower case.
std::string settingNameOf(const std::string& rawLine)
{
    const std::string text = trimmed(rawLine);
    const size_t equals = text.find('=');
    if (text.empty() || text[0] == '#' || text[0] == ';' || equals == std::string::npos) {
        return "";
    }
    return lower(trimmed(text.substr(0, equals)));
}

// The file's text with each change on the last line that names its setting
// (the line that counts), or on a line of its own at the end. Every other
// line, a comment, a byte-order mark and each line's ending stay as they are.
std::string withChanges(const std::string& text, const std::vector<SettingLine>& changes)
{
    const size_t mark = startsWithByteOrderMark(text) ? 3 : 0;
    std::vector<std::string> lines;
    for (size_t start = mark; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    for (const SettingLine& change : changes) {
        size_t found = lines.size();
        for (size_t i = 0; i < lines.size(); i++) {
            if (settingNameOf(lines[i]) == change.name) {
                found = i;
            }
        }
        const std::string line = change.name + " = " + change.value;
        if (found == lines.size()) {
            if (!lines.empty() && lines.back().back() != '\n') {
                lines.back() += '\n';
            }
            lines.push_back(line + "\n");
            continue;
        }
        const std::string& old = lines[found];
        const bool hasNewline = old.back() == '\n';
        const bool hasReturn = old.size() >= (hasNewline ? 2u : 1u) && old[old.size() - (hasNewline ? 2 : 1)] == '\r';
        lines[found] = line + (hasReturn ? "\r" : "") + (hasNewline ? "\n" : "");
    }
    std::string out = text.substr(0, mark);
    for (const std::string& line : lines) {
        out += line;
    }
    return out;
}

// What the file at path holds now, for a writer; false with a warning when
// it is there and can't be read whole, and so must not be written over.
bool readForWriting(const std::string& path, bool* missing, std::string* text)
{
    std::string reason;
    const FileReading reading = readSmallFile(path, maxFileBytes, text, &reason);
    *missing = reading == FileReading::Missing;
    if (reading == FileReading::Unreadable) {
        std::fprintf(stderr, "kalvoro: can't read %s (%s); the settings are not saved, so as not to write over it\n",
                     path.c_str(), reason.c_str());
        return false;
    }
    if (reading == FileReading::TooLarge) {
        std::fprintf(stderr, "kalvoro: %s is longer than %zu KB; the settings are not saved, so as not to write over it\n",
                     path.c_str(), maxFileBytes / 1024);
        return false;
    }
    return true;
}

// Writes text as the file at path, whole.
bool replaceSettingsFile(const std::string& path, const std::string& text)
{
    std::string error;
    if (!replaceFileWhole(path, text, 0644, &error)) {
        std::fprintf(stderr, "kalvoro: the settings are not saved: %s; they stay as they were\n", error.c_str());
        return false;
    }
    return true;
}

// Sets the lines in the file at path, those whose value differs from what
// the file holds now; a missing file is made with every setting of whole.
bool writeSettingLines(const std::string& path, const std::vector<SettingLine>& lines, const Settings& whole)
{
    if (path.empty()) {
        std::fprintf(stderr, "kalvoro: no HOME or XDG_CONFIG_HOME to keep the settings in\n");
        return false;
    }
    bool missing = false;
    std::string text;
    if (!readForWriting(path, &missing, &text)) {
        return false;
    }
    if (missing) {
        return replaceSettingsFile(path, settingsText(whole));
    }
    const std::vector<SettingLine> held = settingLines(parseSettings(text, path, nullptr));
    std::vector<SettingLine> changes;
    for (const SettingLine& line : lines) {
        for (const SettingLine& old : held) {
            if (old.name == line.name && old.value != line.value) {
                changes.push_back(line);
            }
        }
    }
    return changes.empty() || replaceSettingsFile(path, withChanges(text, changes));
}

// The SDL window's size changes, as SDL queues them; only a window counts
// (resizable and not full screen), the full screen's size is not kept.
int watchWindowSize(void* keeper, SDL_Event* event)
{
    if (event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_SIZE_CHANGED) {
        return 1;
    }
    SettingsKeeper* watching = static_cast<SettingsKeeper*>(keeper);
    SDL_Window* window = SDL_GetWindowFromID(event->window.windowID);
    if (window == nullptr || event->window.windowID != watching->watchedWindow()) {
        return 1;
    }
    const Uint32 flags = SDL_GetWindowFlags(window);
    if ((flags & SDL_WINDOW_RESIZABLE) != 0 && (flags & SDL_WINDOW_FULLSCREEN) == 0) {
        watching->windowResized(event->window.data1, event->window.data2);
    }
    return 1;
}

} // namespace

// Returns an empty path when there is no user folder. readSettings answers that with the defaults,
// and writeSettings with a message and false.
std::string settingsFilePath()
{
    const std::string folder = userFolder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? "" : folder + "/kalvoro/settings.ini";
}

Settings parseSettings(const std::string& text, const std::string& source,
                       std::vector<std::string>* warnings)
{
    Reader reader(source, warnings);
    int number = 0;
    // A byte-order mark, as some editors write it, is no part of line 1.
    size_t start = startsWithByteOrderMark(text) ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        reader.readLine(++number, text.substr(start, end - start));
        start = end + 1;
    }
    reader.finish();
    return reader.settings;
}

Settings readSettings(const std::string& path)
{
    if (path.empty()) {
        return Settings{};
    }
    std::string text;
    std::string reason;
    const FileReading reading = readSmallFile(path, maxFileBytes, &text, &reason);
    if (reading == FileReading::Missing) {
        return Settings{};
    }
    if (reading == FileReading::Unreadable) {
        std::fprintf(stderr, "kalvoro: can't read %s (%s); using the default settings, the file is left as it is\n",
                     path.c_str(), reason.c_str());
        return Settings{};
    }
    std::vector<std::string> warnings;
    if (reading == FileReading::TooLarge) {
        // The last whole line of what was read ends it.
        const size_t lastNewline = text.rfind('\n');
        text.resize(lastNewline == std::string::npos ? 0 : lastNewline);
        warnings.push_back(path + ": longer than " + std::to_string(maxFileBytes / 1024) +
                           " KB; the rest is ignored");
    }
    Settings settings = parseSettings(text, path, &warnings);
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "kalvoro: %s\n", warning.c_str());
    }
    return settings;
}

std::string keyRefusal(const Settings& settings, int side, KeyAction action, const std::string& name)
{
    const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
    if (code == SDL_SCANCODE_UNKNOWN) {
        return "\"" + name + "\" is not a key SDL knows";
    }
    const std::string key = SDL_GetScancodeName(code);
    if (isGameKey(code)) {
        return key + " is one of the game's own keys (Esc, P, F1, F2, F9)";
    }
    for (int s = 0; s < 2; s++) {
        for (int a = 0; a < keyActionCount; a++) {
            if ((s != side || a != action) &&
                SDL_GetScancodeFromName(settings.keys[s].names[a].c_str()) == code) {
                static const char* const doing[keyActionCount] = {"move left", "move right", "jump"};
                return key + " is already the " + sideNames[s] + " side's key to " + doing[a];
            }
        }
    }
    return "";
}

std::string settingsText(const Settings& settings)
{
    std::string text = "# Kalvoro's settings, written by the game; see its README.\n";
    for (const SettingLine& line : settingLines(settings)) {
        text += line.name + " = " + line.value + "\n";
    }
    return text;
}

std::string settingsTextWithChanges(const std::string& fileText, const Settings& before, const Settings& after)
{
    return withChanges(fileText, changedLines(before, after));
}

bool writeSettings(const std::string& path, const Settings& settings)
{
    return writeSettingLines(path, settingLines(settings), settings);
}

bool writeSettingChanges(const std::string& path, const Settings& before, const Settings& after)
{
    const std::vector<SettingLine> changes = changedLines(before, after);
    return changes.empty() || writeSettingLines(path, changes, after);
}

// ---- kept while the game runs ----

SettingsKeeper::SettingsKeeper(const std::string& path, const Settings& settings, int settleMs)
    : path(path), settle(settleMs), saved(settings)
{
}

SettingsKeeper::~SettingsKeeper()
{
    if (window != nullptr) {
        SDL_DelEventWatch(watchWindowSize, this);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (writer.joinable()) {
        writer.join(); // writes a size still waiting first
    }
}

void SettingsKeeper::watchWindow(void* sdlWindow)
{
    if (sdlWindow == nullptr || window != nullptr) {
        return;
    }
    window = sdlWindow;
    windowId = SDL_GetWindowID(static_cast<SDL_Window*>(sdlWindow));
    SDL_AddEventWatch(watchWindowSize, this);
}

void SettingsKeeper::screenChanged(bool fullScreen)
{
    Settings now;
    {
        std::lock_guard<std::mutex> lock(mutex);
        saved.fullScreen = fullScreen;
        now = saved;
    }
    write("screen", now);
}

void SettingsKeeper::windowResized(int width, int height)
{
    std::lock_guard<std::mutex> lock(mutex);
    newWidth = std::clamp(width, smallestWindowWidth, maxPictureSide);
    newHeight = std::clamp(height, smallestWindowHeight, maxPictureSide);
    sizePending = true;
    lastResize = Clock::now();
    if (!writer.joinable()) {
        writer = std::thread([this] { writeSettledSizes(); });
    }
    wake.notify_all();
}

// One write of the file at a time: a settled size may be on its way.
void SettingsKeeper::changed(const Settings& before, const Settings& after)
{
    std::lock_guard<std::mutex> lock(writing);
    writeSettingChanges(path, before, after);
}

// The writer's thread: each size once no newer one has come for settle, or
// at once when the keeper goes.
void SettingsKeeper::writeSettledSizes()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (sizePending || !stopping) {
        if (!sizePending) {
            wake.wait(lock);
            continue;
        }
        const Clock::time_point due = lastResize + settle;
        if (!stopping && Clock::now() < due) {
            wake.wait_until(lock, due);
            continue;
        }
        saved.windowWidth = newWidth;
        saved.windowHeight = newHeight;
        sizePending = false;
        const Settings now = saved;
        lock.unlock();
        write("window", now);
        lock.lock();
    }
}

void SettingsKeeper::write(const char* setting, const Settings& now)
{
    std::lock_guard<std::mutex> lock(writing);
    for (const SettingLine& line : settingLines(now)) {
        if (line.name == setting) {
            writeSettingLines(path, {line}, now);
        }
    }
}
