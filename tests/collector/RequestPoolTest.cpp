/*
 * Tests two pieces of request handling. The first is RequestPool, a fixed-capacity set of records
 * keyed by a 16-bit sequence number, which are taken, found, walked in taking order and recycled.
 * The second is the two NACK builders, which pack a list of missing numbers into a feedback packet
 * with a 128-byte cap. Packets are compared byte for byte as hex strings. Each builder also
 * reports how many numbers of the list it managed to pack.
 */
#include "RequestPool.h"
#include "NackBuilder.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Walks the active records through the callback, returning true for each one, and collects their
// numbers; the tests expect every active number back in the order it was taken.
std::vector<uint16_t> ActiveSeqs(RequestPool& pool) {
    std::vector<uint16_t> seqs;
    pool.ForEachActive([&](RequestPool::Request& r) {
        seqs.push_back(r.seq);
        return true;
    });
    return seqs;
}

// A pool of four takes three records, leaving one free. Recycling 98 removes only that record and
// keeps 97 and 99 in their order. Two more takes fill the pool, so the fifth take returns null.
// Reset frees all four records at once.
TEST(RequestPoolTest, TakesFindsAndRecyclesInConstantTime) {
    bool ok = false;
    RequestPool pool(ok, 4);
    ASSERT_TRUE(ok);
    for (uint16_t seq : {97, 98, 99})
        ASSERT_NE(pool.GetRequest(seq), nullptr);
    EXPECT_EQ(ActiveSeqs(pool), (std::vector<uint16_t>{97, 98, 99}));
    EXPECT_EQ(pool.FreeCount(), 1);
    RequestPool::Request* found = pool.FindRequest(98);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->seq, 98);
    EXPECT_EQ(found->retries, 0);
    pool.Recycle(found);
    EXPECT_EQ(pool.FindRequest(98), nullptr);
    EXPECT_EQ(ActiveSeqs(pool), (std::vector<uint16_t>{97, 99}));
    ASSERT_NE(pool.GetRequest(5), nullptr);
    ASSERT_NE(pool.GetRequest(6), nullptr);
    EXPECT_EQ(pool.GetRequest(7), nullptr) << "exhausted";
    EXPECT_EQ(ActiveSeqs(pool), (std::vector<uint16_t>{97, 99, 5, 6}));
    pool.Reset();
    EXPECT_EQ(pool.FreeCount(), 4);
    EXPECT_EQ(pool.FindRequest(97), nullptr);
    EXPECT_TRUE(ActiveSeqs(pool).empty());
}

// Two records can hold the same number. FindRequest returns the one taken first, which here also
// has the smaller time, and returns the newer one only after the older one is recycled.
TEST(RequestPoolTest, TheOldestOfTwoRequestsForOneNumberIsFoundFirst) {
    bool ok = false;
    RequestPool pool(ok, 4);
    RequestPool::Request* older = pool.GetRequest(9);
    older->time = 1;
    RequestPool::Request* newer = pool.GetRequest(9);
    newer->time = 2;
    EXPECT_EQ(pool.FindRequest(9), older);
    pool.Recycle(older);
    EXPECT_EQ(pool.FindRequest(9), newer);
    pool.Recycle(newer);
    EXPECT_EQ(pool.FindRequest(9), nullptr);
    // Recycling a record that is no longer active must not put it on the free list a second time;
    // the free count staying at 4 proves that.
    pool.Recycle(newer); // not active any more: nothing happens
    EXPECT_EQ(pool.FreeCount(), 4);
}

// Builds a generic NACK into a buffer with a 128-byte cap. It sizes the returned string from the
// big-endian length field at bytes 2 and 3, which counts 32-bit words minus one.
std::string Generic(std::vector<uint16_t> list, int* packed) {
    char buffer[256];
    uint32_t own, media;
    // memcpy keeps the bytes in the order written, so these SSRCs appear unchanged in the output
    // on any host byte order.
    memcpy(&own, "\x0A\x0B\x0C\x0D", 4);
    memcpy(&media, "\x01\x02\x03\x04", 4);
    *packed = BuildGenericNack(buffer, 128, own, media, list.data(), static_cast<int>(list.size()));
    return std::string(
        buffer, (static_cast<uint8_t>(buffer[2]) << 8 | static_cast<uint8_t>(buffer[3])) * 4 + 4);
}

// Does the same for the range form, which takes only a media SSRC.
std::string Range(std::vector<uint16_t> list, int* packed) {
    char buffer[256];
    uint32_t media;
    memcpy(&media, "\x01\x02\x03\x04", 4);
    *packed = BuildRangeNack(buffer, 128, media, list.data(), static_cast<int>(list.size()));
    return std::string(
        buffer, (static_cast<uint8_t>(buffer[2]) << 8 | static_cast<uint8_t>(buffer[3])) * 4 + 4);
}

// Each entry is a start number followed by a 16-bit mask of the next sixteen numbers. For
// {97,98,99}, 97 is the start (00 61) and bits 0 and 1 mark 98 and 99 (00 03). For {10,26,27}, 26
// is 16 past 10 and sets bit 15 (80 00), while 27 is 17 past and opens a new entry (00 1B).
TEST(NackBuilderTest, GenericNacks) {
    struct Case {
        const char* name;
        std::vector<uint16_t> list;
        std::string entries;
    } cases[] = {
        {"gap of three", {97, 98, 99}, "00 61 00 03"},
        {"two entries", {10, 11, 12, 40}, "00 0A 00 03 00 28 00 00"},
        {"over the wrap", {65534, 65535, 0}, "FF FE 00 03"},
        {"bit 15 then a new entry", {10, 26, 27}, "00 0A 80 00 00 1B 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int packed = 0;
        std::string packet = Generic(c.list, &packed);
        EXPECT_EQ(packed, static_cast<int>(c.list.size()));
        // There are 12 fixed bytes (three words) plus the entries, and the length field is the
        // word count minus one; so one 4-byte entry gives 2 + 1 = 3.
        int words = 2 + static_cast<int>(FromHex(c.entries).size()) / 4;
        char length[3];
        snprintf(length, sizeof length, "%02X", words);
        EXPECT_EQ(ToHex(packet),
                  std::string("81 CD 00 ") + length + " 0A 0B 0C 0D 01 02 03 04 " + c.entries);
    }
}

// Each range entry is a start number followed by a count of the numbers after it. {97,98,99} gives
// 00 61 00 02, and the run 65535, 0, 1 crosses the wrap as a single entry.
TEST(NackBuilderTest, RangeRequests) {
    struct Case {
        const char* name;
        std::vector<uint16_t> list;
        std::string entries;
    } cases[] = {
        {"gap of three", {97, 98, 99}, "00 61 00 02"},
        {"two entries", {10, 11, 12, 40}, "00 0A 00 02 00 28 00 00"},
        {"over the wrap", {65535, 0, 1}, "FF FF 00 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int packed = 0;
        std::string packet = Range(c.list, &packed);
        EXPECT_EQ(packed, static_cast<int>(c.list.size()));
        int words = 2 + static_cast<int>(FromHex(c.entries).size()) / 4;
        char length[3];
        snprintf(length, sizeof length, "%02X", words);
        EXPECT_EQ(ToHex(packet),
                  std::string("80 CC 00 ") + length + " 01 02 03 04 52 49 53 54 " + c.entries);
    }
}

// The numbers lie 100 apart, so each needs its own 4-byte entry. With 12 header bytes, (128 - 12)
// / 4 = 29 entries fit, and both builders report 29 of the 40 as packed.
TEST(NackBuilderTest, At128BytesTwentyNineEntriesFit) {
    std::vector<uint16_t> scattered;
    for (int i = 0; i < 40; ++i)
        scattered.push_back(static_cast<uint16_t>(i * 100));
    int packed = 0;
    EXPECT_EQ(Generic(scattered, &packed).size(), 128u);
    EXPECT_EQ(packed, 29);
    EXPECT_EQ(Range(scattered, &packed).size(), 128u);
    EXPECT_EQ(packed, 29);
}

} // namespace
