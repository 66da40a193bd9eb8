#pragma once

namespace kelvaro {

// Settings of the whole process that must be made while it still has one thread: changing the
// environment while another thread reads it is undefined, and malloc gives each thread its
// arena on its first allocation. The program's main calls this first, before Qt or anything
// else starts a thread; the test and benchmark mains do too.
void setUpProcess();

} // namespace kelvaro
