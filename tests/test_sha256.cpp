// ornisdax::Sha256: the digest every download and file check compares against, fed in pieces of any size.
#include "platform/servicekit/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The same input must hash alike however Add receives it: whole, byte by byte, or in pieces that
// end on or inside a 64-byte block. The empty input skips the loop, so Finish also has to answer
// without any Add before it.
TEST(Sha256, KnownDigestsWhateverThePieces)
{
    const struct
    {
        std::string input;
        std::size_t piece; // bytes added at a time
        const char* hex;
    } cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), 4096, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(1000000, 'a'), 999999,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
    {
        ornisdax::Sha256 digest;
        // The last piece is cut to what remains: 1000000 bytes by 4096 end with a piece of 576, by
        // 999999 with a single byte.
        for (std::size_t at = 0; at < c.input.size(); at += c.piece)
            ASSERT_TRUE(digest.Add(c.input.data() + at, std::min(c.piece, c.input.size() - at)));
        const std::string raw = digest.Finish();
        EXPECT_EQ(raw.size(), 32u);
        EXPECT_EQ(ornisdax::Sha256::Hex(raw), c.hex) << c.input.size() << " bytes by " << c.piece;
    }
}

TEST(Sha256, AFinishedDigestTakesNothingMore)
{
    ornisdax::Sha256 digest;
    ASSERT_TRUE(digest.Add("abc", 3));
    EXPECT_FALSE(digest.Finish().empty());
    EXPECT_FALSE(digest.Add("d", 1));
    EXPECT_TRUE(digest.Finish().empty());
    // The length 4 is passed because the first byte is zero, where a plain C string would end;
    // that byte must still print as two digits.
    EXPECT_EQ(ornisdax::Sha256::Hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}
