// zirn-bench-inflate: the naive pipeline's inflate step. Reads lines "IN OUT" from standard input and
// writes the raw-DEFLATE content of each IN to OUT, one whole file at a time (libdeflate).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <libdeflate.h>

int main() {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::string in, out;
    std::vector<char> packed, content(1 << 20);
    while (std::cin >> in >> out) {
        std::ifstream input(in, std::ios::binary);
        packed.assign(std::istreambuf_iterator<char>(input), {});
        for (;;) {
            std::size_t written = 0;
            const auto result = libdeflate_deflate_decompress(decompressor, packed.data(), packed.size(),
                                                              content.data(), content.size(), &written);
            if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
                content.resize(content.size() * 2);
                continue;
            }
            if (result != LIBDEFLATE_SUCCESS) {
                std::fprintf(stderr, "%s: not raw DEFLATE\n", in.c_str());
                return 1;
            }
            std::ofstream output(out, std::ios::binary | std::ios::trunc);
            output.write(content.data(), std::streamsize(written));
            break;
        }
    }
    libdeflate_free_decompressor(decompressor);
    return 0;
}
