// Fuzzes the reader of the single-instance hand-over message, the bytes a second launch sends to
// the running instance. Besides not crashing, the reader must keep its promises: a complete
// message is exactly the encoding of the paths it gives, no shorter prefix of it is complete,
// and once a prefix is invalid every longer input is invalid too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifndef QUORVEL_FUZZ_HAND_OVER_UNAVAILABLE

#include <QByteArrayView>

#include "app/HandOverMessage_p.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const handover::Decoded whole = handover::decode(bytes);
    if (whole.status == handover::Status::complete && handover::encode(whole.paths) != bytes)
        std::abort();
    // One prefix per input, chosen by the first byte, keeps every run linear in the input.
    if (size > 1) {
        const qsizetype cut = qsizetype(data[0]) * qsizetype(size) / 256;
        const handover::Status part = handover::decode(bytes.first(cut)).status;
        if (whole.status == handover::Status::complete && part == handover::Status::complete)
            std::abort();
        if (part == handover::Status::invalid && whole.status != handover::Status::invalid)
            std::abort();
    }
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }

#endif
