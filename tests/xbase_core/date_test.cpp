/*
 * Pins the date helpers: conversion between calendar dates and Julian day numbers, the text forms
 * in both directions, and month arithmetic. An invalid date or unreadable text yields the empty
 * date rather than an error, and the tests follow that empty value through splitting, formatting
 * and month steps.
 */
#include <gtest/gtest.h>

#include "xbase/core/date.h"

namespace {

using namespace xbase;

TEST(Dates, JulianDayNumbers) {
  EXPECT_EQ(makeDate(1970, 1, 1).jdn, 2440588);
  EXPECT_EQ(makeDate(2000, 1, 1).jdn, 2451545);
  EXPECT_EQ(makeDate(2024, 1, 15).jdn, 2460325);
  EXPECT_EQ(makeDate(1, 1, 1).jdn, 1721426);
}

TEST(Dates, InvalidCalendarDatesAreEmpty) {
  // A century year is a leap year only when divisible by 400, so 1900 has no 29 February and 2000
  // has.
  EXPECT_TRUE(makeDate(1900, 2, 29).empty());
  EXPECT_FALSE(makeDate(2000, 2, 29).empty());
  EXPECT_FALSE(makeDate(2024, 2, 29).empty());
  EXPECT_TRUE(makeDate(2023, 2, 29).empty());
  EXPECT_TRUE(makeDate(2024, 4, 31).empty());
  EXPECT_TRUE(makeDate(2024, 13, 1).empty());
  EXPECT_TRUE(makeDate(2024, 0, 1).empty());
  EXPECT_TRUE(makeDate(0, 1, 1).empty());
  EXPECT_TRUE(makeDate(10000, 1, 1).empty());
}

TEST(Dates, SplitInvertsMakeOverTheWholeRange) {
  int y, m, d;
  // A step of 17 days tries about 215,000 dates and still lands on varying days and months.
  for (int32_t jdn = makeDate(1, 1, 1).jdn; jdn <= makeDate(9999, 12, 31).jdn; jdn += 17) {
    splitDate(Date{jdn}, y, m, d);
    ASSERT_EQ(makeDate(y, m, d).jdn, jdn);
  }
  splitDate(Date{}, y, m, d);
  EXPECT_EQ(y + m + d, 0);
  EXPECT_EQ(year(makeDate(2024, 3, 15)), 2024);
  EXPECT_EQ(month(makeDate(2024, 3, 15)), 3);
  EXPECT_EQ(day(makeDate(2024, 3, 15)), 15);
}

TEST(Dates, DateKeys) {
  EXPECT_EQ(dtos(makeDate(2024, 3, 5)), "20240305");
  EXPECT_EQ(dtos(Date{}), "        ");
  EXPECT_EQ(stod("20240305"), makeDate(2024, 3, 5));
  // The text must be exactly eight digits and name a real day: "20240230" has the right form but
  // fails on the calendar.
  for (const char* bad : {"", "        ", "2024030", "202403050", "2024-3-5", "20240230", "2024 305"})
    EXPECT_TRUE(stod(bad).empty()) << bad;
}

TEST(Dates, DisplayForm) {
  EXPECT_EQ(dtoc(makeDate(2024, 3, 5)), "05/03/24");
  EXPECT_EQ(dtoc(makeDate(2024, 3, 5), true), "05/03/2024");
  EXPECT_EQ(dtoc(Date{}), "  /  /  ");
  EXPECT_EQ(dtoc(Date{}, true), "  /  /    ");
  EXPECT_EQ(ctod("05/03/2024"), makeDate(2024, 3, 5));
  EXPECT_EQ(ctod("05/03/24"), makeDate(1924, 3, 5));  // two-digit years are 19yy
  // Dots work as separators, and day and month may have a single digit.
  EXPECT_EQ(ctod("5.3.2024"), makeDate(2024, 3, 5));
  for (const char* bad : {"  /  /  ", "", "31/02/2024", "05/03", "05/03/2024x", "aa/bb/cc"})
    EXPECT_TRUE(ctod(bad).empty()) << bad;
}

TEST(Dates, MonthArithmetic) {
  EXPECT_EQ(bom(makeDate(2024, 2, 17)), makeDate(2024, 2, 1));
  EXPECT_EQ(eom(makeDate(2024, 2, 17)), makeDate(2024, 2, 29));
  EXPECT_EQ(eom(makeDate(2023, 12, 1)), makeDate(2023, 12, 31));
  EXPECT_TRUE(bom(Date{}).empty());
  EXPECT_TRUE(eom(Date{}).empty());
  // The day is cut to the length of the target month: 31 January plus one month is 29 February.
  EXPECT_EQ(addMonths(makeDate(2024, 1, 31), 1), makeDate(2024, 2, 29));
  EXPECT_EQ(addMonths(makeDate(2024, 3, 31), -1), makeDate(2024, 2, 29));
  EXPECT_EQ(addMonths(makeDate(2024, 1, 15), -13), makeDate(2022, 12, 15));
  // The day number is kept, not the month end: 30 November gives 30 January, not the 31st.
  EXPECT_EQ(addMonths(makeDate(2024, 11, 30), 14), makeDate(2026, 1, 30));
  EXPECT_TRUE(addMonths(Date{}, 3).empty());
}

}  // namespace
