// Entry point of every test binary. Sets the platform defaults that tests rely on before any
// test runs, whether the binary is started by ctest or by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Keep test output readable; a caller may override. DLT stays on, as in the product.
    ::setenv("QIVA_PLATFORM_LOG_CONSOLE", "0", 0);
    ::setenv("QIVA_BINARY_DIR", QIVA_DEFAULT_BINARY_DIR, 0);
    ::setenv("QIVA_SOURCE_DIR", QIVA_DEFAULT_SOURCE_DIR, 0);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
