// The rate file's keyed hash and the part of a client address that counts.
#include <gtest/gtest.h>

#include "store/store.h"
#include "support.h"

TEST(RateLimit, SipHashGivesTheReferenceValues)
{
    // The reference implementation's vectors: key 00 01 ... 0f, messages 00 01 ...
    uint8_t key[16], message[64];
    for (int i = 0; i < 16; i++)
        key[i] = (uint8_t)i;
    for (int i = 0; i < 64; i++)
        message[i] = (uint8_t)i;
    // The hash takes its message in 8-byte words, so the lengths cover an empty message, a lone
    // byte, exactly one word, and one or seven words with seven bytes over.
    const std::pair<size_t, uint64_t> vectors[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
    };
    for (const auto& vector : vectors)
        EXPECT_EQ(siphash_2_4(key, message, vector.first), vector.second) << vector.first << " bytes";
    // Same message, another key: the result has to depend on the key as well.
    uint8_t other[16] = {1};
    EXPECT_NE(siphash_2_4(other, message, 15), siphash_2_4(key, message, 15));
}

TEST(RateLimit, AddressesCountByTheirNetwork)
{
    // The first byte tells the kind: 4 before four address bytes, 6 before eight, 0 before plain
    // text, so different kinds can't give equal bytes. In "2001:db8:1:2:3:4:5:6" the groups 3 to 6
    // drop out. The lengths are spelled out because a string built from a bare literal would end
    // at its first zero byte, and "\x00" stands apart so that the escape doesn't take in the
    // digits after it.
    const std::pair<std::string, std::string> rows[] = {
        {"192.0.2.1", std::string("\x04\xc0\x00\x02\x01", 5)},
        {"0.0.0.0", std::string("\x04\x00\x00\x00\x00", 5)},
        // IPv6 by its first 64 bits, however it is written.
        {"2001:db8:1:2:3:4:5:6", std::string("\x06\x20\x01\x0d\xb8\x00\x01\x00\x02", 9)},
        {"2001:DB8:1:2::9", std::string("\x06\x20\x01\x0d\xb8\x00\x01\x00\x02", 9)},
        {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", std::string("\x06\x20\x01\x0d\xb8\x00\x01\x00\x02", 9)},
        {"fe80::1%eth0", std::string("\x06\xfe\x80\x00\x00\x00\x00\x00\x00", 9)},
        {"::1", std::string("\x06\x00\x00\x00\x00\x00\x00\x00\x00", 9)},
        {"::", std::string("\x06\x00\x00\x00\x00\x00\x00\x00\x00", 9)},
        {"2001:db8::", std::string("\x06\x20\x01\x0d\xb8\x00\x00\x00\x00", 9)},
        {"64:ff9b::192.0.2.1", std::string("\x06\x00\x64\xff\x9b\x00\x00\x00\x00", 9)},
        // An IPv4 address written as IPv6 is that IPv4 address.
        {"::ffff:192.0.2.1", std::string("\x04\xc0\x00\x02\x01", 5)},
        {"::FFFF:c000:0201", std::string("\x04\xc0\x00\x02\x01", 5)},
        // Anything else counts as its text.
        {"1.2.3", std::string("\x00" "1.2.3", 6)},
        {"1.2.3.256", std::string("\x00" "1.2.3.256", 10)},
        {"1.2.3.4 ", std::string("\x00" "1.2.3.4 ", 9)},
        {"1:2:3:4:5:6:7:8:9", std::string("\x00" "1:2:3:4:5:6:7:8:9", 18)},
        {"1::2::3", std::string("\x00" "1::2::3", 8)},
        {"12345::", std::string("\x00" "12345::", 8)},
        {"1:2:3:4:5:6:7::8", std::string("\x00" "1:2:3:4:5:6:7::8", 17)},
        {"1:", std::string("\x00" "1:", 3)},
        {":1", std::string("\x00" ":1", 3)},
        {"::1.2.3.4:5", std::string("\x00" "::1.2.3.4:5", 12)},
        {"unknown", std::string("\x00" "unknown", 8)},
    };
    for (const auto& row : rows) {
        // Room for the kind byte and the 255 bytes a Str255 can hold.
        uint8_t bytes[256];
        size_t length = address_bytes(str(row.first), bytes);
        // Compared by the returned length, so zero bytes inside an address count.
        EXPECT_EQ(std::string((const char*)bytes, length), row.second) << row.first;
    }
}
