// Members with an open argument list: any number of positional arguments at
// or beyond the declared ones, a by-reference last argument taken as the
// result slot, named arguments and too few arguments refused before the
// handler runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/DispatchTable.h"
#include "platform/com/TableDispatch.h"

namespace quor::com {
namespace {

// "Sum" adds its typed first argument and every further number, writing the
// sum to the result slot when there is one and returning a description of
// what it received.
class Adder : public TableDispatch {
 public:
  // Every Adder is built on the one table returned by SharedTable; only the calls counter is per
  // object.
  Adder() : TableDispatch(SharedTable()) {}

  // Counts handler runs; the refusal test expects 0 to show each bad call was rejected before
  // either handler was entered.
  int calls = 0;

  // The function-local static builds the table on the first call only; later calls still construct
  // sum and list but return that first table. Sum (id 1) declares one VT_I4 argument and takes
  // further arguments plus a by-reference result slot; List (id 2) declares none and takes further
  // arguments only.
  static std::shared_ptr<const DispatchTable> SharedTable() {
    MemberInfo sum{"Sum", 1, MemberKind::Method, {{"First", VT_I4}}, Bind(&Adder::Sum)};
    sum.openList = true;
    sum.openListResult = true;
    MemberInfo list{"List", 2, MemberKind::Method, {}, Bind(&Adder::List)};
    list.openList = true;
    static const auto table = std::make_shared<const DispatchTable>(
        std::vector<MemberInfo>{std::move(sum), std::move(list)}, "Test.Adder");
    return table;
  }

 private:
  Variant Sum(DispatchArgs& args) {
    ++calls;
    // args[0] already has the declared type: in the "two further" case the caller passes the text
    // "4" and this reads 4.
    std::int32_t total = args[0].GetI4();
    std::string seen = std::to_string(total);
    // Further yields the arguments after the declared one, in the caller's order and without the
    // result slot; an empty one keeps its place, so "1,empty,7" still sums 1 + 7 = 8.
    for (const Variant& further : args.Further()) {
      seen += "," + (further.IsEmpty() ? std::string("empty") : further.ToString());
      if (!further.IsEmpty()) total += further.ToI4();
    }
    // Without a by-reference last argument there is no slot, and the caller's slot keeps its -1.
    if (args.HasResultSlot()) args.ResultSlot() = Variant::I4(total);
    return Variant::String(seen + (args.HasResultSlot() ? " ->" : ""));
  }
  Variant List(DispatchArgs& args) {
    ++calls;
    // Only the number of further arguments is reported, so any count gives a result.
    return Variant::I4(static_cast<std::int32_t>(args.Further().size()));
  }
};

// declared: the arguments in the caller's order; DispParams holds them last first.
DispParams Declared(std::vector<Variant> declared) {
  // Reversing puts the caller's last argument first: Declared({a, b, c}) stores c, b, a.
  return DispParams(std::vector<Variant>(declared.rbegin(), declared.rend()));
}

// Each case builds a fresh Adder and slot, so a write from one case cannot show up in the next;
// the slot starts at -1 so an untouched slot is visible.
TEST(OpenArgumentList, FurtherArgumentsReachTheHandlerInOrderAndAByRefLastOneIsTheResult) {
  struct Case {
    const char* label;
    std::vector<Variant> in;  // before the result slot, if any
    bool withResult;
    const char* seen;
    std::int32_t result;
  };
  const std::vector<Case> cases = {
      {"declared only, with result", {Variant::I4(5)}, true, "5 ->", 5},
      {"declared only, no result", {Variant::I4(5)}, false, "5", -1},
      {"two further, with result",
       {Variant("4"), Variant::I4(2), Variant::R8(3)},
       true,
       "4,2,3 ->",
       9},
      {"an empty one keeps its place",
       {Variant::I4(1), Variant(), Variant::I4(7)},
       true,
       "1,empty,7 ->",
       8},
      {"a by-value last argument is an input",
       {Variant::I4(1), Variant::I4(2), Variant::I4(3)},
       false,
       "1,2,3",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Adder adder;
    auto slot = std::make_shared<Variant>(Variant::I4(-1));
    std::vector<Variant> args = c.in;
    // The slot goes last, after every input, where a by-reference result is expected.
    if (c.withResult) args.push_back(Variant::ByRef(slot, VT_I4));
    Variant result;
    ExcepInfo info;
    std::uint32_t argErr = 0;
    ASSERT_EQ(adder.Invoke(1, DISPATCH_METHOD, Declared(args), &result, &info, &argErr), S_OK)
        << info.description;
    EXPECT_EQ(result, Variant::String(c.seen));
    // When withResult is false the slot was never passed and must still read -1.
    EXPECT_EQ(*slot, Variant::I4(c.result));
  }
}

TEST(OpenArgumentList, RefusedCallsNeverReachTheHandler) {
  struct Case {
    const char* label;
    DispId dispId;
    DispParams params;
    HResult hr;
  };
  // One slot is shared by all cases; it must still hold 0 after each refused call. In "only the
  // result slot" the by-reference argument is not counted as the declared one, so one argument is
  // still too few.
  auto slot = std::make_shared<Variant>(Variant::I4(0));
  const std::vector<Case> cases = {
      {"no argument at all", 1, Declared({}), DISP_E_BADPARAMCOUNT},
      {"only the result slot", 1, Declared({Variant::ByRef(slot, VT_I4)}), DISP_E_BADPARAMCOUNT},
      {"a named argument", 1, DispParams({Variant::I4(1)}, {0}), DISP_E_NONAMEDARGS},
      {"a named argument on a list without declared ones", 2, DispParams({Variant::I4(1)}, {0}),
       DISP_E_NONAMEDARGS},
      {"a declared argument that does not convert", 1, Declared({Variant("many"), Variant::I4(1)}),
       DISP_E_TYPEMISMATCH},
      {"a declared argument left out", 1, Declared({Variant::Missing()}), DISP_E_PARAMNOTOPTIONAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Adder adder;
    Variant result;
    ExcepInfo info;
    std::uint32_t argErr = 0;
    // The named cases pass {0} as the list of named ids; the refusal holds even for List, which
    // declares no arguments at all.
    EXPECT_EQ(adder.Invoke(c.dispId, DISPATCH_METHOD, c.params, &result, &info, &argErr), c.hr);
    EXPECT_EQ(adder.calls, 0);
    EXPECT_EQ(*slot, Variant::I4(0));
  }
}

TEST(OpenArgumentList, AListWithoutDeclaredArgumentsTakesAnyCount) {
  Adder adder;
  // 0 covers the empty list and 30 a long one; null info and argErr pointers are accepted.
  for (std::size_t count : {0u, 1u, 30u}) {
    Variant result;
    ASSERT_EQ(
        adder.Invoke(2, DISPATCH_METHOD, Declared(std::vector<Variant>(count, Variant::I4(1))),
                     &result, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(result, Variant::I4(static_cast<std::int32_t>(count)));
  }
}

TEST(OpenArgumentList, ADeclaredOutputInItsPlaceIsWrittenBackBeforeTheFurtherArguments) {
  // "Code" gives its in-out code back with a mark and its number in the out
  // slot; the further arguments come after them and the result slot last.
  MemberInfo code{
      "Code",
      1,
      MemberKind::Method,
      {{"In", VT_BSTR}, {"Code", VT_BSTR, ParamMode::InOut}, {"Number", VT_I4, ParamMode::Out}},
      [](IDispatchObject&, DispatchArgs& args) {
        // args[1] and args[2] are the declared InOut and Out parameters; writing them reaches
        // codeSlot and numberSlot once Invoke returns.
        args[1] = Variant(args[1].GetString() + "+");
        // Further leaves out the three declared arguments and the result slot, so f1 and f2 give
        // 2.
        args[2] = Variant::I4(static_cast<std::int32_t>(args.Further().size()));
        if (args.HasResultSlot()) args.ResultSlot() = Variant::I4(7);
        return Variant();
      }};
  code.openList = true;
  code.openListResult = true;
  class Coder : public TableDispatch {
   public:
    explicit Coder(std::shared_ptr<const DispatchTable> table) : TableDispatch(std::move(table)) {}
  };
  Coder coder(std::make_shared<const DispatchTable>(std::vector<MemberInfo>{code}, "Test.Coder"));
  auto codeSlot = std::make_shared<Variant>(Variant("C1"));
  auto numberSlot = std::make_shared<Variant>(Variant::I4(-1));
  auto resultSlot = std::make_shared<Variant>(Variant::I4(0));
  // Caller order is In, Code, Number, two further, then the result slot; a null result pointer is
  // accepted.
  EXPECT_EQ(coder.Invoke(1, DISPATCH_METHOD,
                         Declared({Variant("in"), Variant::ByRef(codeSlot, VT_BSTR),
                                   Variant::ByRef(numberSlot, VT_I4), Variant("f1"), Variant("f2"),
                                   Variant::ByRef(resultSlot, VT_I4)}),
                         nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(codeSlot->GetString(), "C1+");
  EXPECT_EQ(numberSlot->GetI4(), 2);
  EXPECT_EQ(resultSlot->GetI4(), 7);
}

TEST(OpenArgumentList, UnsoundOpenListsAreRefused) {
  const auto noop = [](IDispatchObject&, DispatchArgs&) { return Variant(); };
  // B's one declared argument is marked optional by the fourth initializer and its list is open; C
  // sets openListResult without openList.
  MemberInfo optional{"B", 2, MemberKind::Method, {{"X", VT_I4, ParamMode::In, true}}, noop};
  optional.openList = true;
  MemberInfo slotOnly{"C", 3, MemberKind::Method, {}, noop};
  slotOnly.openListResult = true;
  for (const MemberInfo& member : {optional, slotOnly}) {
    SCOPED_TRACE(member.name);
    // Both are refused when the table is built, before any call can arrive.
    EXPECT_THROW(DispatchTable({member}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace quor::com
