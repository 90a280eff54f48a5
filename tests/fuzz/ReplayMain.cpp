// Runs a fuzz harness over stored inputs (seeds and every input a fuzzer once crashed on) in the
// ordinary build, so a crash that was fixed stays fixed without clang or libFuzzer. The folders
// come from VARNEL_FUZZ_INPUTS, separated by ':'.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main()
{
    const char *env = std::getenv("VARNEL_FUZZ_INPUTS");
    if (!env || !*env) {
        std::fprintf(stderr, "VARNEL_FUZZ_INPUTS is not set\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::string dirs(env);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::filesystem::path dir(dirs.substr(start, end - start));
        std::error_code ec;
        if (!dir.empty() && std::filesystem::is_directory(dir, ec))
            for (const auto &entry : std::filesystem::directory_iterator(dir))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
        start = end + 1;
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs found in %s\n", env);
        return 2;
    }
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("%s (%zu bytes)\n", file.filename().string().c_str(), bytes.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
