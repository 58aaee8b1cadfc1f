// The decoder's own limit for the photo analysis: every JPEG of a folder decoded in one process
// on every core with libjpeg-turbo alone, at the scale the analysis decodes it at (the smallest
// of 1/8, 1/4, 1/2 and 1 that leaves the longer side at least SIZE pixels, with the same
// inverse DCT and RGBA output), each file read into memory first. What a build does beyond
// this is its own cost.
//
//   bench_decode FOLDER SIZE [--runs N] [--threads N]
//
// Prints "decode photos=… decode_s=… threads=… failed=…", the best of --runs passes.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void leave(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void quiet(j_common_ptr, int) {}

// Decodes one JPEG at the analysis's scale for `size`; false when libjpeg gives up on it.
bool decode(const std::vector<unsigned char>& data, int size, std::vector<unsigned char>& pixels) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leave;
    errors.base.emit_message = quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    const double shrink = double(std::max(info.image_width, info.image_height)) / size;
    info.scale_num = 1;
    info.scale_denom = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
    info.dct_method = JDCT_ISLOW;
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::vector<unsigned char> contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE [--runs N] [--threads N]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const int size = std::max(1, std::atoi(argv[2]));
    int runs = 3;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--threads") threads = unsigned(std::max(1, std::atoi(argv[i + 1])));
    }
    std::vector<fs::path> photos;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".jpeg"))
            photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) {
        std::fprintf(stderr, "no JPEG photos in %s\n", folder.c_str());
        return 1;
    }
    double best = 1e30;
    std::atomic<std::size_t> failed{0};
    for (int run = 0; run < runs; ++run) {
        failed = 0;
        std::atomic<std::size_t> next{0};
        const double t0 = now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                std::vector<unsigned char> pixels;
                for (std::size_t i; (i = next++) < photos.size();) {
                    if (!decode(contents(photos[i]), size, pixels)) ++failed;
                }
            });
        }
        for (std::thread& t : pool) t.join();
        best = std::min(best, now() - t0);
    }
    std::printf("decode photos=%zu decode_s=%.3f threads=%u failed=%zu\n", photos.size(), best,
                threads, failed.load());
    return 0;
}
