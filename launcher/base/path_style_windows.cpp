/*
 * Gives path functions called without a style the Windows rules.
 */
#include "base/paths.h"

const PathStyle kNativePathStyle = PathStyle::Windows;
