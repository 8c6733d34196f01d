/*
 * Compares vectors component by component, so that a failure names the component that is off, and
 * turns an exception thrown by a call into its text.
 */
#pragma once

#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "Math/Vec3.h"

namespace VeltraneTest
{
    inline void ExpectNearVec3(const Veltrane::Vec3& actual, const Veltrane::Vec3& expected, float tolerance,
                               const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // The text of the exception the call throws; empty when it throws none.
    template <class F>
    std::string ExceptionText(F&& f)
    {
        // Exceptions not derived from std::exception pass through to the caller.
        try
        {
            f();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "";
    }
}
