/*
 * Plays scripted exchanges between a client and a compositor into a RegistryFilter and checks the
 * decision at every step, then tests the wire reading and writing that those scripts rest on.
 * Small builders produce raw messages, a table strings them into conversations, and one loop feeds
 * each conversation to a filter of its own. Order matters within a conversation: a registry counts
 * only after its get_registry, and a bind is judged by the announcements before it. After a
 * refusal, the error message meant for the client is decoded as well.
 */
#include "wayland-filter/registry_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wayland-filter/wire.hpp"

namespace wendro::wayland_filter {
namespace {

using Action = Decision::Action;

// Object 1 is the display; `id` becomes the registry's object number, which the later steps of a
// case must use.
std::string get_registry(std::uint32_t id) { return MessageWriter(1, 1).uint(id).finish(); }
std::string global(std::uint32_t registry, std::uint32_t name, std::string_view interface,
                   std::uint32_t version = 1) {
  return MessageWriter(registry, 0).uint(name).string(interface).uint(version).finish();
}
std::string global_remove(std::uint32_t registry, std::uint32_t name) {
  return MessageWriter(registry, 1).uint(name).finish();
}
// Has the same object and opcode 0 as a global event, because requests and events are numbered
// separately. Only the side a step is fed from tells the two apart.
std::string bind(std::uint32_t registry, std::uint32_t name, std::string_view interface,
                 std::uint32_t version = 1) {
  // The new object's id, 10 here, comes last, after the interface and version; leaving it out
  // gives the truncated bind used below.
  return MessageWriter(registry, 0).uint(name).string(interface).uint(version).uint(10).finish();
}

// One step of a conversation: a request (from the client) or an event (from the compositor).
struct Step {
  // True sends the step to on_request, false to on_event.
  bool request;
  std::string message;
  Action want;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string error;  // the wl_display.error text of the last step, when refused
};

TEST(RegistryFilter, ConversationsAsTheClientAndCompositorHaveThem) {
  // Framed well, but the new id is missing.
  std::string truncated_bind = MessageWriter(2, 0).uint(5).string("wl_shm").uint(1).finish();
  // The size word says 16 bytes, but the string's length runs past them.
  std::string lying_string = MessageWriter(2, 0).uint(5).uint(200).uint(0).finish();
  // A refusal has to be the last step of its case, since its text is checked once, after all steps
  // have run. Names and versions carry over from step to step: an announcement of name 4 at
  // version 6 lets a bind at 6 through and makes the next one, at 7, fail.
  const Case cases[] = {
      {"an allowed global is shown and may be bound",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 5, "wl_compositor"), Action::kForward},
        {true, bind(2, 5, "wl_compositor"), Action::kForward}},
       ""},
      {"a hidden global is never shown, and binding it is refused",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 23, "zwlr_screencopy_manager_v1"), Action::kDrop},
        {true, bind(2, 23, "zwlr_screencopy_manager_v1"), Action::kRefuse}},
       "invalid global zwlr_screencopy_manager_v1 (23)"},
      {"a hidden name bound under an allowed interface is refused",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 32, "zwp_virtual_keyboard_manager_v1"), Action::kDrop},
        {true, bind(2, 32, "wl_seat"), Action::kRefuse}},
       "invalid global wl_seat (32)"},
      {"a shown name bound under a hidden interface is refused",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 1, "wl_shm"), Action::kForward},
        {true, bind(2, 1, "zwlr_layer_shell_v1"), Action::kRefuse}},
       "invalid global zwlr_layer_shell_v1 (1)"},
      {"a name never announced is refused",
       {{true, get_registry(2), Action::kForward}, {true, bind(2, 77, "wl_shm"), Action::kRefuse}},
       "invalid global wl_shm (77)"},
      {"the removal of a hidden global is dropped, of a shown one passed",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 5, "wl_output"), Action::kForward},
        {false, global(2, 9, "zwlr_output_power_manager_v1"), Action::kDrop},
        {false, global_remove(2, 9), Action::kDrop},
        {false, global_remove(2, 5), Action::kForward},
        // A bind racing the removal is honest: the compositor answers it with an inert object.
        {true, bind(2, 5, "wl_output"), Action::kForward}},
       ""},
      {"every registry of a client is filtered, the second one too",
       {{true, get_registry(2), Action::kForward},
        {true, get_registry(7), Action::kForward},
        {false, global(7, 12, "zwlr_data_control_manager_v1"), Action::kDrop},
        {true, bind(7, 12, "zwlr_data_control_manager_v1"), Action::kRefuse}},
       "invalid global zwlr_data_control_manager_v1 (12)"},
      {"traffic of other objects passes untouched, registry-shaped or not",
       {{true, MessageWriter(5, 0).uint(23).string("zwlr_layer_shell_v1").uint(1).uint(9).finish(),
         Action::kForward},
        {false, global(5, 23, "zwlr_layer_shell_v1"), Action::kForward}},
       ""},
      {"a bind whose arguments are cut short is refused",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 5, "wl_shm"), Action::kForward},
        {true, truncated_bind, Action::kRefuse}},
       "invalid arguments for wl_registry@2.bind"},
      {"a string longer than its message is refused",
       {{true, get_registry(2), Action::kForward}, {true, lying_string, Action::kRefuse}},
       "invalid arguments for wl_registry@2.bind"},
      {"a bind up to the announced version passes, above it or at 0 is refused",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 4, "wl_compositor", 6), Action::kForward},
        {true, bind(2, 4, "wl_compositor", 6), Action::kForward},
        {true, bind(2, 4, "wl_compositor", 7), Action::kRefuse}},
       "invalid version for global wl_compositor (4): have 6, wanted 7"},
      {"a bind at version 0 is refused",
       {{true, get_registry(2), Action::kForward},
        {false, global(2, 4, "wl_compositor", 6), Action::kForward},
        {true, bind(2, 4, "wl_compositor", 0), Action::kRefuse}},
       "invalid version for global wl_compositor (4): have 6, wanted 0"},
      {"an interface that is no name is quoted on one line",
       {{true, get_registry(2), Action::kForward},
        {true, bind(2, 3, "wl_shm\nclient 9 cut off: \x1b[2J"), Action::kRefuse}},
       "invalid global wl_shm?client 9 cut off: ?[2J (3)"},
      // As long as a message allows: quoted whole, the error would not fit in one.
      {"an interface of thousands of bytes is cut short",
       {{true, get_registry(2), Action::kForward},
        {true, bind(2, 3, std::string(4000, 'x')), Action::kRefuse}},
       "invalid global " + std::string(256, 'x') + "... (3)"},
      {"get_registry without its id is refused",
       {{true, MessageWriter(1, 1).finish(), Action::kRefuse}},
       "invalid arguments for wl_display@1.get_registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, because registry 2 and names such as 5 recur and what one case
    // announced would change the verdicts of the next.
    RegistryFilter filter;
    Decision last;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      last = step.request ? filter.on_request(step.message) : filter.on_event(step.message);
      // Does not stop at a mismatch, so the remaining steps still run and the trace names each
      // step that went wrong.
      EXPECT_EQ(last.action, step.want);
    }
    // Goes by the filter's own verdict; a case that should have been refused but was not has
    // already failed on its last step.
    if (last.action == Action::kRefuse) {
      EXPECT_EQ(last.log, c.error);
      // The error names the registry (or the display) and carries the same text.
      auto header = read_header(last.error);
      // Must stop here when there is no header, as the lines below dereference it.
      ASSERT_TRUE(header);
      EXPECT_TRUE(valid_size(header->size));
      // The header's size counts the header itself, so equality means the error is exactly one
      // message with nothing after it.
      EXPECT_EQ(header->size, last.error.size());
      EXPECT_EQ(header->object, kDisplayId);
      EXPECT_EQ(header->opcode, kDisplayError);
      // A search, not a comparison: the text lies behind the header and other arguments and is
      // followed by its NUL and padding.
      EXPECT_NE(last.error.find(c.error), std::string::npos);
    }
  }
}

TEST(Wire, HeadersAndStringsAreReadAsWritten) {
  std::string m = MessageWriter(9, 3).uint(42).string("abc").string("").finish();
  auto header = read_header(m);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->object, 9u);
  EXPECT_EQ(header->opcode, 3u);
  EXPECT_EQ(header->size, m.size());
  EXPECT_EQ(m.size(), 8u + 4 + 8 + 8);  // "abc\0" is one word; "" is its NUL padded to one
  // The reader is given the arguments alone, and each read moves it on, so the expectations below
  // must keep the order of writing.
  ArgReader args(std::string_view(m).substr(kHeaderSize));
  EXPECT_EQ(args.uint(), 42u);
  EXPECT_EQ(args.string(), "abc");
  EXPECT_EQ(args.string(), "");
  EXPECT_TRUE(args.at_end());
  // Nothing is left, so this read yields no value. The failure then sticks, which lets a single
  // at_end check after the last read reveal an earlier bad one.
  EXPECT_FALSE(args.uint());
  EXPECT_FALSE(args.at_end());  // a failed read stays failed

  struct Size {
    std::uint16_t size;
    bool valid;
  };
  // 8 is a bare header and 4096 the upper limit. 4 is shorter than a header, 10 is not a multiple
  // of four, and 4100 is a multiple of four but over the limit.
  for (Size s : {Size{8, true}, Size{4096, true}, Size{4, false}, Size{10, false},
                 Size{4100, false}, Size{0, false}}) {
    EXPECT_EQ(valid_size(s.size), s.valid) << s.size;
  }
  // Seven bytes are one short of a header: no result, which the relay takes as a sign to wait for
  // more.
  EXPECT_FALSE(read_header("1234567"));
}

TEST(Wire, StringsWithoutTheirNulOrWithOneInsideAreRefused) {
  // Lays out a string argument by hand, with the length given apart from the bytes so that the two
  // can disagree, which MessageWriter would not produce. The length is in the machine's own byte
  // order.
  auto body = [](std::uint32_t length, std::string bytes) {
    std::string out(reinterpret_cast<const char*>(&length), 4);
    return out + bytes;
  };
  // The length counts the closing NUL, so 4 with "abcd" finds a 'd' where the NUL belongs, and 9
  // reaches one byte past the 8 present. A length of 0 is a null string, unlike "", which has
  // length 1 and is accepted.
  const std::pair<const char*, std::string> cases[] = {
      {"no NUL at the end", body(4, "abcd")},
      {"a NUL inside", body(4, std::string("a\0c\0", 4))},
      {"null string", body(0, "")},
      {"length past the end", body(9, std::string("abcdefgh", 8))},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ArgReader args(bytes);
    EXPECT_FALSE(args.string());
  }
}

}  // namespace
}  // namespace wendro::wayland_filter
