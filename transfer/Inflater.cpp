#include "transfer/Inflater.h"

#include <isa-l/igzip_lib.h>

namespace {

// zlib's words for the same faults.
const char* describe(int result) {
    switch (result) {
    case ISAL_INVALID_BLOCK:
        return "invalid block type";
    case ISAL_INVALID_SYMBOL:
        return "invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    default:
        return "invalid DEFLATE data";
    }
}

} // namespace

Inflater::Inflater()
    : state_(std::make_unique<inflate_state>()),
      output_(std::make_unique_for_overwrite<unsigned char[]>(blockSize)) {
    isal_inflate_init(state_.get());
    state_->crc_flag = IGZIP_DEFLATE;
}

Inflater::~Inflater() = default;

void Inflater::give(const char* data, std::size_t size) {
    state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
    state_->avail_in = std::uint32_t(size);
}

Inflater::Status Inflater::next(std::span<const unsigned char>& block) {
    inflate_state& s = *state_;
    if (ended_) {
        // ISA-L reads ahead into a bit buffer; whole bytes left there lie past the end of the stream.
        return s.avail_in > 0 || s.read_in_length >= 8 ? Status::trailing : Status::ended;
    }
    s.next_out = output_.get();
    s.avail_out = std::uint32_t(blockSize);
    const int result = isal_inflate(&s);
    if (result < 0 || result == ISAL_NEED_DICT) {
        error_ = describe(result);
        return Status::invalid;
    }
    ended_ = s.block_state == ISAL_BLOCK_FINISH;
    block = {output_.get(), blockSize - s.avail_out};
    if (!block.empty() || ended_)
        return Status::output;
    return Status::needInput;
}
