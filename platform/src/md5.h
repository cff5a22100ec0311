// MD5 digests (hotspot signatures and the layer's note signatures).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zvp {

class Md5 {
public:
    Md5();
    void Update(const void *data, size_t len);
    std::array<uint8_t, 16> Final();

private:
    void Block(const uint8_t *p);
    uint32_t h_[4];
    uint64_t length_ = 0;
    uint8_t buf_[64];
    size_t used_ = 0;
};

}  // namespace zvp
