/*
 * Runs a short Python script in a child process to parse a shortcuts file and hands its printed
 * lines back as text.
 */
#include "support/python_vdf.h"

#include "support/testutil.h"

namespace {

// Debian's own Python: the one python3-vdf is installed for, whatever else PATH offers.
const char *kPython = "/usr/bin/python3";

// A parse failure is printed as "error: ..." with exit code 0, so it comes back as normal output.
// A failure after the try, such as a missing 'shortcuts' key, ends Python with another code, and
// readWithPythonVdf builds the error text. The mask turns a signed app ID unsigned: -1 becomes
// 4294967295.
const char *kReader = R"(import json, sys, zlib
import vdf
try:
    data = vdf.binary_loads(open(sys.argv[1], 'rb').read())
except Exception as e:
    print('error:', e)
    sys.exit(0)
for key, entry in data['shortcuts'].items():
    entry = dict(entry)
    entry['appid'] = entry['appid'] & 0xFFFFFFFF
    print(key, json.dumps(entry))
    own = zlib.crc32((entry['Exe'] + entry['AppName']).encode('utf-8')) | 0x80000000
    print('id from Exe and AppName:', own)
)";

}  // namespace

bool pythonVdfAvailable(std::string *why) {
    RunResult r = runProgram(kPython, {"-c", "import vdf"});
    if (r.code == 0) return true;
    *why = "python3-vdf is not installed (" + std::string(kPython) + " -c \"import vdf\" ended with " +
           std::to_string(r.code) + ")";
    return false;
}

std::string readWithPythonVdf(const std::string &path) {
    RunResult r = runProgram(kPython, {"-c", kReader, path});
    if (r.code != 0) return "error: python ended with " + std::to_string(r.code) + ": " + r.err;
    return r.out;
}
