#pragma once
// The one QApplication of a test process, created on first use on the calling
// (main) thread with the offscreen platform unless another one is chosen.
// It ends when the tests of the process are done (a GoogleTest environment),
// not at exit.
class QApplication;

namespace testsupport {

QApplication &qtApp();

} // namespace testsupport
