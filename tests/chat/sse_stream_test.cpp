/*
 * Checks how a stream of server-sent events, arriving in arbitrary chunks, is cut into events and
 * how the data is read out of one event. The splitter keeps an unfinished event between feeds,
 * hands each finished one to a callback, and stops working on a chunk when the callback returns
 * false. The tests run it through one helper that collects the events and what is left over. The
 * last suite takes single events and reads their data lines, apart from any splitter.
 */
#include "chat/stream/sse_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::chat {
namespace {

struct Split {
    std::vector<std::string> events;
    // What the splitter still holds after the last chunk: an unfinished event, or whole ones left
    // behind by a stop.
    std::string pending;
};

// Feeds the chunks in order, stopping a chunk's splitting at a "[DONE]" event as the chat does.
Split split(const std::vector<std::string>& chunks)
{
    // One splitter serves all the chunks, since the text carried over from one to the next is what
    // the tests are about.
    SseSplitter splitter;
    Split result;
    for (const auto& chunk : chunks)
        splitter.feed(chunk, [&](std::string_view event) {
            // Copied into a string, because the view need not stay valid after the callback
            // returns.
            result.events.emplace_back(event);
            return event != "data: [DONE]";
        });
    result.pending = splitter.pending();
    return result;
}

// Every way of cutting the stream in two gives the same events.
TEST(SseSplitter, AnyChunkBoundaryGivesTheSameEvents)
{
    // The stream mixes "\n\n" with "\r\n\r\n" and has characters of two, three and four bytes, so
    // some cuts fall inside a character or between "\r" and "\n". No blank line follows "tail", so
    // it stays pending.
    const std::string stream = "data: {\"a\":\"é中\"}\n\ndata: two\r\n\r\n: comment\n\ndata: 😀\r\n\r\ntail";
    const std::vector<std::string> expected = {"data: {\"a\":\"é中\"}", "data: two", ": comment", "data: 😀"};
    // The bound is inclusive so that an empty first chunk and an empty last one are tried as well.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const auto result = split({stream.substr(0, cut), stream.substr(cut)});
        EXPECT_EQ(result.events, expected) << "cut at " << cut;
        EXPECT_EQ(result.pending, "tail") << "cut at " << cut;
    }
}

TEST(SseSplitter, ByteByByteStillSplits)
{
    const std::string stream = "data: 1\r\n\r\ndata: 二\n\n";
    std::vector<std::string> bytes;
    // The arguments are a count and a character, giving a string of one byte, which for "二" is
    // only a third of the character.
    for (const char c : stream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(split(bytes).events, (std::vector<std::string>{"data: 1", "data: 二"}));
}

struct DecodeCase {
    const char* name;
    std::vector<std::string> chunks;
    std::string event;  // the one event expected
};
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class SseDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SseDecoding, InvalidBytesBecomeReplacementCharacters)
{
    // The comparison is with a list of one, so an extra event fails the case too.
    EXPECT_EQ(split(GetParam().chunks).events, std::vector<std::string>{GetParam().event});
}

// Invalid UTF-8 gives one replacement character per bad byte: two for the overlong form, three for
// the surrogate. A character split over chunks must not be judged early: "\xE4", "\xB8" and "\xAD"
// join to 中, while "\xE4\xB8" followed by "x" turns into two replacements. A "\r" at a chunk's end
// is settled by the next byte: with "\n" it is one line end, with another "\r" it is followed by a
// blank line, which ends the event.
INSTANTIATE_TEST_SUITE_P(
    Bytes, SseDecoding,
    ::testing::Values(DecodeCase{"stray_continuation", {"data: a\x80z\n\n"}, "data: a\uFFFDz"},
                      DecodeCase{"overlong", {"data: \xC0\xAF\n\n"}, "data: \uFFFD\uFFFD"},
                      DecodeCase{"surrogate", {"data: \xED\xA0\x80\n\n"}, "data: \uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"cut_sequence_then_ascii", {"data: \xE4\xB8", "x\n\n"}, "data: \uFFFD\uFFFDx"},
                      DecodeCase{"split_character_joined", {"data: \xE4", "\xB8", "\xAD!\n\n"}, "data: 中!"},
                      DecodeCase{"lone_carriage_return_ends_a_line", {"data: a\rb\n\n"}, "data: a\nb"},
                      DecodeCase{"carriage_returns_alone_end_the_event", {"data: a\r\r"}, "data: a"},
                      DecodeCase{"lone_carriage_return_at_chunk_end", {"data: a\r", "\rid: 1"}, "data: a"},
                      DecodeCase{"carriage_return_at_chunk_end", {"data: a\r", "\n\r", "\n"}, "data: a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseSplitter, DoneStopsTheChunkAndTheRestWaitsForTheNext)
{
    const auto stopped = split({"data: 1\n\ndata: [DONE]\n\ndata: 2\n\n"});
    EXPECT_EQ(stopped.events, (std::vector<std::string>{"data: 1", "data: [DONE]"}));
    // The event after "[DONE]" is complete but stays pending, because the stop ends the work on
    // this chunk.
    EXPECT_EQ(stopped.pending, "data: 2\n\n");

    // The next feed starts with the text left behind, so "data: 2" comes out although the new
    // chunk has no blank line of its own.
    const auto resumed = split({"data: [DONE]\n\ndata: 2\n\n", "data: 3"});
    EXPECT_EQ(resumed.events, (std::vector<std::string>{"data: [DONE]", "data: 2"}));
    EXPECT_EQ(resumed.pending, "data: 3");
}

// The data of an event as server-sent events define it: relays drop the blank after the colon,
// and many put "event:" or "id:" lines before the data.
struct EventDataCase {
    const char* name;
    std::string_view event;
    // No value means that the event has no data line at all, which differs from an empty string,
    // where the line is there but holds nothing.
    std::optional<std::string> data;
};
class SseEventData : public ::testing::TestWithParam<EventDataCase> {};
TEST_P(SseEventData, ReadsTheDataLinesWhereverTheyStand)
{
    // Passed in as working space for the call. It is declared before the result so that it
    // outlives it, as the result may refer to it.
    std::string scratch;
    const auto data = sse_event_data(GetParam().event, scratch);
    EXPECT_EQ(data ? std::optional<std::string>(*data) : std::nullopt, GetParam().data);
}
// Only one blank after the colon goes, so "data:  x" keeps its second one. Several data lines are
// joined with "\n", which is why the JSON split over two lines has a line break inside. A line
// starting with a colon is a comment even if "data:" follows, and field names must match in case.
INSTANTIATE_TEST_SUITE_P(Events, SseEventData, ::testing::Values(
    EventDataCase{"with_blank", "data: {\"x\":1}", "{\"x\":1}"},
    EventDataCase{"without_blank", "data:{\"x\":1}", "{\"x\":1}"},
    EventDataCase{"only_one_blank_dropped", "data:  x", " x"},
    EventDataCase{"empty", "data: ", ""},
    EventDataCase{"bare_field", "data", ""},
    EventDataCase{"after_event_and_id", "event: message\nid: 7\ndata: {}", "{}"},
    EventDataCase{"lines_joined", "data: {\"a\":\ndata: 1}\n: comment", "{\"a\":\n1}"},
    EventDataCase{"other_fields_only", "event: ping\nid: 1", std::nullopt},
    EventDataCase{"comment", ": data: x", std::nullopt},
    EventDataCase{"capitals", "DATA: x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::chat
