// Inflating compressed forms within the per-form cap and the server's budget.
#include <gtest/gtest.h>

#include <memory>

#include "ServerTestSupport.h"
#include "server/FormInflater.h"

namespace tessel::http::server::test {
namespace {

// Runs InflatedForm directly, without a server. GzipForm builds a compressed form, Inflate gets it
// together with a cap in bytes, and the InflationBudget named at construction counts what its
// forms hold at that moment. Inner scopes end a form's life before the next look at Charged(), so
// that a charge not given back would show.
const std::uint8_t* BytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

constexpr std::size_t kFormOverhead = 62;  // boundary lines and the part's header around the value

TEST(FormInflater, InflatesOneOrSeveralMembersAndRefusesWhatIsNotGzip) {
  InflationBudget budget(std::size_t(1) << 20);
  const std::string one = GzipForm("a", 'x', 1000);
  {
    InflatedForm form(budget);
    ASSERT_TRUE(form.Inflate(BytesOf(one), one.size(), 1 << 20));
    // 1000 bytes of value and 62 of framing make 1062.
    EXPECT_EQ(form.Size(), 1000 + kFormOverhead);
    // Eleven characters: two for CRLF, seven for the closing boundary, two for CRLF. They show
    // that the end of the form was inflated too.
    EXPECT_EQ(std::string(form.Data() + form.Size() - 11, 11), "\r\n--XYZ--\r\n");
  }
  {
    const std::string two = one + one;
    InflatedForm form(budget);
    ASSERT_TRUE(form.Inflate(BytesOf(two), two.size(), 1 << 20));
    // Gzip members placed back to back inflate into one run of bytes, here 2124.
    EXPECT_EQ(form.Size(), 2 * (1000 + kFormOverhead));
  }
  for (const std::string& bad :
       {std::string("not gzip at all"), one.substr(0, one.size() / 2), std::string()}) {
    InflatedForm form(budget);
    EXPECT_FALSE(form.Inflate(BytesOf(bad), bad.size(), 1 << 20)) << bad.size();
  }
  EXPECT_EQ(budget.Charged(), 0u) << "every inflation gave its bytes back";
}

TEST(FormInflater, StopsAtTheCapWhateverTheTrailerClaims) {
  InflationBudget budget(std::size_t(1) << 30);
  const std::size_t size = 300 * 1000 + kFormOverhead;
  const std::string gzip = GzipForm("a", 'x', 300 * 1000);
  {
    InflatedForm exact(budget);
    // The cap is inclusive: a form of 300,062 bytes passes at exactly that cap and fails with one
    // byte less.
    EXPECT_TRUE(exact.Inflate(BytesOf(gzip), gzip.size(), size));
  }
  {
    InflatedForm over(budget);
    EXPECT_FALSE(over.Inflate(BytesOf(gzip), gzip.size(), size - 1));
  }
  // A trailer that claims a small size does not lift the cap; one that claims a large size is
  // refused before anything is inflated.
  for (const std::uint32_t claimed : {1u, 100u * 1000u * 1000u}) {
    const std::string lying = WithAnnouncedSize(gzip, claimed);
    InflatedForm form(budget);
    EXPECT_FALSE(form.Inflate(BytesOf(lying), lying.size(), 200 * 1000)) << claimed;
    // The form is still alive here, so its charge is visible: refused or not, it may hold one byte
    // more than the cap at most.
    EXPECT_LE(budget.Charged(), 200u * 1000u + 1u) << claimed;
  }
  EXPECT_EQ(budget.Charged(), 0u);
}

TEST(FormInflater, TheServerBudgetIsSharedByInflationsAtOnce) {
  InflationBudget budget(std::size_t(1) << 20);
  const std::string gzip = GzipForm("a", 'x', 600 * 1000);
  auto first = std::make_unique<InflatedForm>(budget);
  ASSERT_TRUE(first->Inflate(BytesOf(gzip), gzip.size(), 1 << 20));
  {
    InflatedForm second(budget);
    // Two forms of 600,062 bytes need 1,200,124, above the budget of 1,048,576, though either one
    // alone fits the cap.
    EXPECT_FALSE(second.Inflate(BytesOf(gzip), gzip.size(), 1 << 20))
        << "both at once exceed the budget";
  }
  first.reset();
  InflatedForm third(budget);
  EXPECT_TRUE(third.Inflate(BytesOf(gzip), gzip.size(), 1 << 20))
      << "the first one's bytes came back";
}

TEST(FormInflater, AHandedOverFormKeepsItsSizeChargedUntilTheHolderGoes) {
  const auto budget = boost::make_shared<InflationBudget>(std::size_t(1) << 20);
  const std::string gzip = GzipForm("a", 'x', 1000);
  auto held = std::make_unique<HeldCharge>();
  {
    InflatedForm form(*budget);
    ASSERT_TRUE(form.Inflate(BytesOf(gzip), gzip.size(), 1 << 20));
    EXPECT_GT(budget->Charged(), form.Size()) << "inflation charges its whole buffer";
    form.HandOver(budget, *held);
    EXPECT_EQ(form.Size(), 0u);
    // The charge drops from the whole buffer to the 1062 bytes in use.
    EXPECT_EQ(budget->Charged(), 1000 + kFormOverhead);
  }
  EXPECT_EQ(budget->Charged(), 1000 + kFormOverhead) << "the form's end leaves the held charge";
  held.reset();
  EXPECT_EQ(budget->Charged(), 0u);
}

TEST(FormInflater, DefaultsAreSixtyFourMebibytes) {
  EXPECT_EQ(kMaxInflatedForm, std::size_t(64) << 20);
  EXPECT_EQ(kServerInflationBudget, std::size_t(64) << 20);
}

}  // namespace
}  // namespace tessel::http::server::test
