#include "graphics/texture_file.h"

#include "graphics/grey_picture.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

JpegImage halveImage(const JpegImage& image)
{
    JpegImage half;
    half.width = std::max(1, image.width / 2);
    half.height = std::max(1, image.height / 2);
    half.rgba.resize(size_t(half.width) * half.height * 4);
    const size_t rowBytes = size_t(image.width) * 4;
    for (int y = 0; y < half.height; ++y) {
        const int y0 = std::min(2 * y, image.height - 1);
        const int y1 = std::min(2 * y + 1, image.height - 1);
        const uint8_t* top = image.rgba.data() + y0 * rowBytes;
        const uint8_t* bottom = image.rgba.data() + y1 * rowBytes;
        uint8_t* out = half.rgba.data() + size_t(y) * half.width * 4;
        for (int x = 0; x < half.width; ++x) {
            const size_t x0 = size_t(std::min(2 * x, image.width - 1)) * 4;
            const size_t x1 = size_t(std::min(2 * x + 1, image.width - 1)) * 4;
            for (int c = 0; c < 4; ++c) {
                unsigned sum = top[x0 + c] + top[x1 + c] + bottom[x0 + c] + bottom[x1 + c];
                out[x * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    return half;
}

std::vector<uint16_t> toRgb565(const JpegImage& image)
{
    // Thresholds 0.5/16 to 15.5/16 in the classic Bayer order.
    static const uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::vector<uint16_t> out(size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* in = image.rgba.data() + size_t(y) * image.width * 4;
        uint16_t* row = out.data() + size_t(y) * image.width;
        for (int x = 0; x < image.width; ++x) {
            // level = floor(v * top / 255 + threshold), in whole numbers:
            // (v * top * 32 + (2 * b + 1) * 255) / (255 * 32).
            const unsigned offset = (2u * bayer[y & 3][x & 3] + 1) * 255;
            unsigned r = (in[x * 4 + 0] * 31u * 32 + offset) / (255 * 32);
            unsigned g = (in[x * 4 + 1] * 63u * 32 + offset) / (255 * 32);
            unsigned b = (in[x * 4 + 2] * 31u * 32 + offset) / (255 * 32);
            row[x] = static_cast<uint16_t>(std::min(r, 31u) << 11 | std::min(g, 63u) << 5 | std::min(b, 31u));
        }
    }
    return out;
}

TextureFile readTextureFile(const std::string& hostPath, bool mipmaps)
{
    TextureFile file;
    JpegImage image;
    file.result = isGreyPicturePath(hostPath) ? decodeGreyPicture(hostPath, &image)
                                              : decodeJpegFile(hostPath, &image);
    if (file.result != JpegResult::Ok) {
        return file;
    }
    file.levels.push_back(std::move(image));
    while (mipmaps && (file.levels.back().width > 1 || file.levels.back().height > 1)) {
        file.levels.push_back(halveImage(file.levels.back()));
    }
    return file;
}

namespace {

struct Prefetch {
    std::string path;
    bool mipmaps = false;
    bool done = false;
    bool taken = false;
    bool unread = false; // the worker could not read it
    TextureFile file;
};

// Shared by the game thread and the workers. Never destroyed: a worker may
// still be decoding a file nobody takes when the program ends.
struct PrefetchTable {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Prefetch> entries; // deque: entries stay put while workers fill them
    size_t nextToRead = 0;
    int workers = 0;
};

PrefetchTable& table()
{
    static PrefetchTable* shared = new PrefetchTable;
    return *shared;
}

// Two workers at most: start-up's own thread needs a processor as well.
int workerLimit()
{
    unsigned processors = std::thread::hardware_concurrency();
    return processors >= 3 ? 2 : 1;
}

void work()
{
    PrefetchTable& t = table();
    std::unique_lock<std::mutex> lock(t.mutex);
    while (t.nextToRead < t.entries.size()) {
        Prefetch& entry = t.entries[t.nextToRead++];
        std::string path = entry.path;
        bool mipmaps = entry.mipmaps;
        lock.unlock();
        TextureFile file;
        bool read = true;
        try {
            file = readTextureFile(path, mipmaps);
        } catch (...) {
            read = false; // out of memory, say: the game thread reads it itself
        }
        lock.lock();
        entry.file = std::move(file);
        entry.done = true;
        entry.unread = !read;
        t.changed.notify_all();
    }
    t.workers--;
}

} // namespace

void prefetchTextureFile(const std::string& hostPath, bool mipmaps)
{
    PrefetchTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Models that share a texture name it once each: the first is read.
    for (const Prefetch& existing : t.entries) {
        if (existing.path == hostPath && existing.mipmaps == mipmaps) {
            return;
        }
    }
    Prefetch entry;
    entry.path = hostPath;
    entry.mipmaps = mipmaps;
    t.entries.push_back(std::move(entry));
    if (t.workers < workerLimit()) {
        try {
            std::thread(work).detach();
            t.workers++;
        } catch (const std::system_error&) {
            // No thread to read it ahead: with no worker at all, it is read
            // when it is needed.
            if (t.workers == 0) {
                t.entries.pop_back();
            }
        }
    }
}

bool takeTextureFile(const std::string& hostPath, bool mipmaps, TextureFile* out)
{
    PrefetchTable& t = table();
    std::unique_lock<std::mutex> lock(t.mutex);
    for (Prefetch& entry : t.entries) {
        if (entry.taken || entry.path != hostPath || entry.mipmaps != mipmaps) {
            continue;
        }
        t.changed.wait(lock, [&entry] { return entry.done; });
        entry.taken = true;
        if (entry.unread) {
            return false;
        }
        *out = std::move(entry.file);
        entry.file = TextureFile();
        return true;
    }
    return false;
}
