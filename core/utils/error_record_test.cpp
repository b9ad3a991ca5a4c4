/*
 * Checks that a typed value attached to an error can be found by its type through later context()
 * layers, that attaching one changes neither text nor equality, and that a chain drops a cause
 * whose text repeats the one before it.
 */
#include "core/utils/error_record.h"

#include <gtest/gtest.h>

#include <string>

namespace bq {
namespace {

struct DiskFull {
  int free_bytes = 0;
};
struct Timeout {};

TEST(ErrorRecord, TheFirstRecordOfTheTypeIsFoundAnywhereInTheChain) {
  Error inner = with_error_record(Error("disk full"), DiskFull{7});
  // context() puts a new error in front, so DiskFull sits one cause below Timeout here and two
  // causes below the head of `wrapped`.
  Error outer = with_error_record(inner.context("write head"), Timeout{});
  const Error wrapped = std::move(outer).context("commit");

  const DiskFull* found = find_error_record<DiskFull>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->free_bytes, 7);
  EXPECT_NE(find_error_record<Timeout>(wrapped), nullptr);
  EXPECT_EQ(find_error_record<int>(wrapped), nullptr);
  EXPECT_EQ(find_error_record<DiskFull>(Error("plain")), nullptr);

  // The nearest record of a type wins over a deeper one.
  const Error twice = with_error_record(wrapped.context("retry"), DiskFull{1});
  EXPECT_EQ(find_error_record<DiskFull>(twice)->free_bytes, 1);
}

TEST(ErrorRecord, TheRecordLeavesTextAndEqualityAlone) {
  const Error plain("disk full");
  const Error typed = with_error_record(Error("disk full"), DiskFull{7});
  EXPECT_EQ(typed.display(), "disk full");
  EXPECT_EQ(typed.chain(), "disk full");
  EXPECT_EQ(typed, plain);
  // Copies share the record.
  const Error copy = typed;
  // Pointers are compared, not values: equal addresses show that the copy refers to the same
  // record.
  EXPECT_EQ(find_error_record<DiskFull>(copy), find_error_record<DiskFull>(typed));
}

TEST(ErrorChain, ACauseThatRepeatsTheTextBeforeItIsSaidOnce) {
  const Error repeated = Error("object x is damaged").context("object x is damaged");
  EXPECT_EQ(repeated.chain(), "object x is damaged");
  EXPECT_EQ(repeated.context("load").chain(), "load: object x is damaged");
  // Only neighbours are compared: "y" stands between the two "x" texts, so both stay.
  EXPECT_EQ(Error("x").context("y").context("x").chain(), "x: y: x");
}

}  // namespace
}  // namespace bq
