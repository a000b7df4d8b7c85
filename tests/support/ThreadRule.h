#pragma once

namespace nirt::test {

// Every test fails when a store object was used by a thread that did not own it during the
// test (the test programs' main watches the count). A test that breaks the rule on purpose
// calls this once it has checked the breach, so that what it provoked is not held against it.
void acceptThreadRuleViolations();

} // namespace nirt::test
