// The settings file: a reader that takes what it can and says what it can't,
// and a writer that replaces the file whole.
#include "settings/settings.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "input/scancodes.h"
#include "platform/files.h"

namespace {

// Past this the file can't be the game's own: the rest is not read.
constexpr size_t maxFileBytes = 64 * 1024;

// Both ends count as valid: 320x240 and 16384x16384 pass. maxPictureSide also caps the drawing
// size, whose lower limit of 160x120 stands in readDrawing.
constexpr int minWindowWidth = 320;
constexpr int minWindowHeight = 240;
constexpr int maxPictureSide = 16384;

// The tables here are indexed by side and then by action, so their order has to match KeyAction.
// Setting names are built from these words and compared with a name already put in lower case, so
// a capital letter here would make that setting unreachable.
const char* const sideNames[2] = {"left", "right"};
const char* const actionNames[keyActionCount] = {"left", "right", "jump"};
const char* const defaultKeys[2][keyActionCount] = {{"A", "D", "W"}, {"Left", "Right", "Up"}};
// The same six keys as defaultKeys, in the same order, as DIK codes. They stay fixed whatever keys
// the file binds, so a change to one table has to be made in the other too.
const int actionScanCodes[2][keyActionCount] = {{DIK_A, DIK_D, DIK_W},
                                                {DIK_LEFT, DIK_RIGHT, DIK_UP}};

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

// Feed it the lines in file order with readLine, call finish once, then take settings. Key
// bindings collect in bindings and reach settings only in finish. For the other settings the last
// line wins, and a bad line puts the default in place even after an earlier good one; a bad key
// line leaves the action's current key alone.
class Reader {
public:
    Reader(const std::string& source, std::vector<std::string>* warnings)
        : source(source), warnings(warnings)
    {
        for (int side = 0; side < 2; side++) {
            for (int action = 0; action < keyActionCount; action++) {
                // The line stays 0 here, which marks the binding as a default.
                bindings[side][action].code = SDL_GetScancodeFromName(defaultKeys[side][action]);
            }
        }
    }

    void readLine(int number, const std::string& rawLine)
    {
        // Stored before anything can fail, since warn and bindKey take the line number from here.
        line = number;
        const std::string text = trimmed(rawLine);
        if (text.empty() || text[0] == '#' || text[0] == ';') {
            return;
        }
        // Only the first equals sign separates, so the value may contain one itself: "left.jump =
        // =" binds the key SDL names "=".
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
            // Key settings come last: readKey returns true even when it refuses the key, because
            // bindKey has then given its own warning and "unknown setting" would be wrong.
            readCaptions(value);
        } else if (!readKey(name, value)) {
            warn("unknown setting \"" + shorten(name) + "\"; ignored");
        }
    }

    // After the last line: defaults that an explicit binding took, and the
    // names of the keys into the record.
    void finish()
    {
        // Has to wait for the last line, because a later line may still move an action off the
        // default key that another one took.
        resolveDefaults();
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
        if (warnings != nullptr) {
            warnings->push_back(source + " line " + std::to_string(line) + ": " + what);
        }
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
            warn("screen \"" + shorten(value) + "\" is neither fullscreen nor window; using fullscreen");
            settings.fullScreen = true;
        }
    }

    void readWindow(const std::string& value)
    {
        int w = 0;
        int h = 0;
        // readSize has to come first, as w and h count only when it succeeds. A single side out of
        // range rejects the whole size: 1024x200 gives the default width as well as the default
        // height.
        if (!readSize(value, &w, &h) || w < minWindowWidth || h < minWindowHeight ||
            w > maxPictureSide || h > maxPictureSide) {
            const Settings defaults;
            warn("window \"" + shorten(value) + "\" is not a size from " +
                 sizeText(minWindowWidth, minWindowHeight) + " to " +
                 sizeText(maxPictureSide, maxPictureSide) + "; using " +
                 sizeText(defaults.windowWidth, defaults.windowHeight));
            settings.windowWidth = defaults.windowWidth;
            settings.windowHeight = defaults.windowHeight;
            return;
        }
        settings.windowWidth = w;
        settings.windowHeight = h;
    }

    void readDrawing(const std::string& value)
    {
        // Zero by zero stands for auto. Setting it first means each early return below leaves auto
        // behind, also when an earlier line had set a size.
        settings.drawingWidth = 0;
        settings.drawingHeight = 0;
        if (lower(value) == "auto") {
            return;
        }
        int w = 0;
        int h = 0;
        if (!readSize(value, &w, &h) || w < 160 || h < 120 || w > maxPictureSide ||
            h > maxPictureSide) {
            warn("drawing \"" + shorten(value) + "\" is neither auto nor a size like 1024x768; using auto");
            return;
        }
        // Whole-number products test the ratio without rounding: 1024 * 3 and 768 * 4 are both
        // 3072, but 1280x1024 gives 3840 against 4096 and is refused.
        if (w * 3 != h * 4) {
            warn("drawing " + sizeText(w, h) + " is not 4:3 (like 1024x768); using auto");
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
            warn("pads \"" + shorten(value) + "\" is not auto, swapped or off; using auto");
            settings.pads = PadOrder::Auto;
        }
    }

    void readVolume(const std::string& value)
    {
        int volume = 0;
        // No lower limit is needed, since readNumber takes no minus sign.
        if (!readNumber(value, &volume) || volume > 100) {
            warn("volume \"" + shorten(value) + "\" is not a number from 0 to 100; using 100");
            volume = 100;
        }
        settings.volume = volume;
    }

    void readCaptions(const std::string& value)
    {
        const std::string v = lower(value);
        if (v == "on" || v == "off") {
            settings.captions = v == "on";
        } else {
            warn("captions \"" + shorten(value) + "\" is neither on nor off; using on");
            settings.captions = true;
        }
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

    // Treats the action as the owner of its default key and puts back the first file binding found
    // on that key. Returns true when it changed one, false when the action has a key from the file
    // or nobody took its default.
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
                    // The file has been read to its end by now, so the warning is pointed back at
                    // the line that made the binding. It has to be copied before other.line is
                    // cleared.
                    line = other.line;
                    other.code = SDL_GetScancodeFromName(defaultKeys[s][a]);
                    other.line = 0;
                    warn(actionName(s, a) + " " + SDL_GetScancodeName(standing.code) + " is " +
                         actionName(side, action) + "'s key; this binding is dropped, using " +
                         defaultKeys[s][a]);
                    return true;
                }
            }
        }
        return false;
    }

    std::string source;
    std::vector<std::string>* warnings;
    int line = 0;
    Binding bindings[2][keyActionCount];
};


} // namespace

// The lowest bit of side picks the row, so the index stays within the two rows for any int: 2
// reads as side 0 and 3 as side 1. The action is not limited this way.
int actionScanCode(int side, KeyAction action) { return actionScanCodes[side & 1][action]; }

const char* defaultKeyName(int side, KeyAction action) { return defaultKeys[side & 1][action]; }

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
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a line break ends at the end of the text; a line break at the very
        // end adds no empty line after it.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Numbers start at 1 and count blank and comment lines too, so warnings match what an
        // editor shows, and 0 stays free to mark a default.
        reader.readLine(++number, text.substr(start, end - start));
        start = end + 1;
    }
    // Runs for an empty text as well, which is how the default key names get into the result.
    reader.finish();
    return reader.settings;
}

Settings readSettings(const std::string& path)
{
    if (path.empty()) {
        return Settings{};
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // A file that does not exist is an ordinary case and gives the defaults without a message;
        // other failures to open are reported.
        if (errno != ENOENT) {
            std::fprintf(stderr, "kalvoro: can't read %s (%s); using the default settings\n",
                         path.c_str(), std::strerror(errno));
        }
        return Settings{};
    }
    // One byte more than the limit is asked for, so a file of exactly 65536 bytes can be told from
    // a longer one without asking for its size.
    std::string text(maxFileBytes + 1, '\0');
    size_t count = std::fread(&text[0], 1, text.size(), file);
    std::fclose(file);
    text.resize(count);
    std::vector<std::string> warnings;
    if (count > maxFileBytes) {
        text.resize(maxFileBytes);
        // Cuts back to the last line break, so that a setting split by the limit is not read as a
        // shorter value, such as "volume = 10" from "volume = 100". With no line break in the kept
        // part nothing is left, and the defaults apply.
        text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
        warnings.push_back(path + ": longer than " + std::to_string(maxFileBytes / 1024) +
                           " KB; the rest is ignored");
    }
    Settings settings = parseSettings(text, path, &warnings);
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "kalvoro: %s\n", warning.c_str());
    }
    return settings;
}

// Writes names and values in the form readLine accepts. Each setting gets a line, defaults
// included, and comments or unknown lines from an earlier file are not carried over.
std::string settingsText(const Settings& settings)
{
    std::string text = "# Kalvoro's settings, written by the game; see its README.\n";
    text += std::string("screen = ") + (settings.fullScreen ? "fullscreen" : "window") + "\n";
    text += "window = " + sizeText(settings.windowWidth, settings.windowHeight) + "\n";
    text += "drawing = " +
            (settings.drawingWidth > 0 ? sizeText(settings.drawingWidth, settings.drawingHeight)
                                       : std::string("auto")) +
            "\n";
    for (int side = 0; side < 2; side++) {
        for (int action = 0; action < keyActionCount; action++) {
            text += std::string(sideNames[side]) + "." + actionNames[action] + " = " +
                    settings.keys[side].names[action] + "\n";
        }
    }
    const char* pads = settings.pads == PadOrder::Swapped ? "swapped"
                       : settings.pads == PadOrder::Off   ? "off"
                                                               : "auto";
    text += std::string("pads = ") + pads + "\n";
    text += "volume = " + std::to_string(settings.volume) + "\n";
    text += std::string("captions = ") + (settings.captions ? "on" : "off") + "\n";
    return text;
}

// Writes a temporary file beside the target and renames it over the old one, so a reader finds
// either the old settings or the new ones, whole. False means the settings were not replaced, and
// the reason has gone to stderr.
bool writeSettings(const std::string& path, const Settings& settings)
{
    if (path.empty()) {
        std::fprintf(stderr, "kalvoro: no HOME or XDG_CONFIG_HOME to keep the settings in\n");
        return false;
    }
    const std::string folder = folderOf(path);
    // The same folder means the same file system, which rename needs. mkstemp replaces the X's in
    // this string with the name it chose, so the string can't be const.
    std::string temporary = path + ".XXXXXX";
    int fd = -1;
    if (makeFolders(folder)) {
        fd = mkstemp(&temporary[0]);
    }
    if (fd < 0) {
        std::fprintf(stderr, "kalvoro: can't write the settings in %s (%s)\n", folder.c_str(),
                     std::strerror(errno));
        return false;
    }
    // The contents are forced to disk before the rename; otherwise a power cut could leave the new
    // name on an incomplete file.
    const bool written = writeAll(fd, settingsText(settings)) && fsync(fd) == 0;
    // Kept because close may overwrite errno. It is used only when writing failed; after a good
    // write the message takes errno from the close or rename that failed.
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    // The order matters: rename is reached only after both the write and the close succeeded, so a
    // partial file can't replace the old settings.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "kalvoro: can't write the settings to %s (%s); they stay as they were\n",
                     path.c_str(), std::strerror(written ? errno : writeError));
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // Failing to open or sync the folder doesn't change the result: the new file is already in
    // place under its final name.
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}
