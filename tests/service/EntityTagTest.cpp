// The validators of the state answer: which If-None-Match values name a tag.
#include "http/EntityTag.h"

#include <gtest/gtest.h>

using namespace varnel::service;

TEST(EntityTag, EqualContentsGiveEqualWeakTagsAndAnyChangeAnother)
{
    const std::string tag = weakEntityTag(R"({"sessions":[]})");
    EXPECT_EQ(tag, weakEntityTag(R"({"sessions":[]})"));
    EXPECT_NE(tag, weakEntityTag(R"({"sessions":[{}]})"));
    EXPECT_NE(weakEntityTag("a"), weakEntityTag("b"));
    EXPECT_EQ(tag.rfind("W/\"", 0), 0u);
    EXPECT_EQ(tag.back(), '"');
}

TEST(EntityTag, IfNoneMatchComparesWeaklyAcrossAList)
{
    const std::string tag = "W/\"00ff\"";
    const struct {
        const char *header;
        bool hits;
    } cases[] = {
        {"W/\"00ff\"", true},
        {"\"00ff\"", true}, // weak comparison: W/ on either side does not count
        {"*", true},
        {"\"a\", W/\"00ff\"", true},
        {"  \"a\" ,\t\"00ff\" ", true},
        {"\"a\",,\"00ff\"", true},
        {"", false},
        {"\"a\"", false},
        {"\"00f\"", false},
        {"W/\"00ff", false},   // unterminated
        {"00ff", false},       // not quoted
        {"W/00ff", false},
        {"\"a\" junk \"00ff\"", false}, // a malformed list matches nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(ifNoneMatchHits(c.header, tag), c.hits) << c.header;
}
