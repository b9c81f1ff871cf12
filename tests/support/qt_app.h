#pragma once
// The one QApplication of a test process, created on first use on the calling
// (main) thread with the offscreen platform unless another one is chosen.
class QApplication;

namespace testsupport {

QApplication &qtApp();

} // namespace testsupport
