#pragma once

namespace kelvaro {

// Settings of the whole process that must be made while it still has one thread: changing the
// environment while another thread reads it is undefined. The program's main calls this
// first, before Qt or anything else starts a thread; the test and benchmark mains do too. It
// also limits the heap to two arenas shared by all threads, so that freed memory can go back.
void setUpProcess();

// Keeps Tesseract's OpenMP loops on the calling thread. Its worker threads would otherwise
// compete with the interface for the processors and, on small images, make it slower.
void limitOcrThreads();

} // namespace kelvaro
