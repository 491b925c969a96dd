/*
 * Declares badHelper as an exported C function that other libraries can link to.
 */
#pragma once
#if defined(_WIN32)
#define BAD_HELPER_API __declspec(dllexport)
#else
#define BAD_HELPER_API __attribute__((visibility("default")))
#endif
extern "C" BAD_HELPER_API int badHelper(int value);
