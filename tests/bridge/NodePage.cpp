/*
 * Runs the scripts the bridge sends in Node.js against a program of stub page functions, and reads
 * back one record per script: whether it threw, the error text, and every stub call with its
 * arguments. The stubs throw on a wrong argument count or type. SAMFD also throws unless its
 * length is the data length plus one (zero for empty data) and the data is base64; it then stores
 * the decoded JSON. Each script goes through indirect eval, so it runs in global scope the way a
 * page script does, and the call list starts empty for each script.
 */
#include "tests/bridge/NodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <filesystem>
#include <iterator>

namespace corvanthe::test {

namespace {

// Each stub throws unless its arguments are exactly what the page function takes.
constexpr char kStubPage[] = R"JS('use strict';
const fs = require('fs');
let calls = [];
function fail(what) { throw new Error(what); }
function isInt(v) { return typeof v === 'number' && Number.isInteger(v); }
globalThis.__corvReply = function(id, answer) {
  if (arguments.length !== 2 || !isInt(id)) fail('__corvReply arguments');
  calls.push(['__corvReply', [id, answer === undefined ? null : answer]]);
};
globalThis.__corvEvent = function(name, payload) {
  if (arguments.length !== 2 || typeof name !== 'string' || !/^[a-z]+$/.test(name)) fail('__corvEvent arguments');
  calls.push(['__corvEvent', [name, payload]]);
};
globalThis.SAMFD = function(tag, length, data) {
  if (arguments.length !== 3 || !isInt(tag) || !isInt(length) || typeof data !== 'string') fail('SAMFD arguments');
  if (length !== (data.length ? data.length + 1 : 0)) fail('SAMFD length');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data) || data.length % 4 !== 0) fail('SAMFD base64');
  calls.push(['SAMFD', [tag, length, JSON.parse(Buffer.from(data, 'base64').toString('utf8'))]]);
};
globalThis.SPVFD = function(index, value) {
  if (arguments.length !== 2 || !isInt(index) || typeof value !== 'number') fail('SPVFD arguments');
  calls.push(['SPVFD', [index, value]]);
};
globalThis.SMMFD = function(status, data1, data2) {
  if (arguments.length !== 3 || ![status, data1, data2].every(v => isInt(v) && v >= 0 && v < 256)) fail('SMMFD arguments');
  calls.push(['SMMFD', [status, data1, data2]]);
};
const scripts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const runs = [];
for (const script of scripts) {
  calls = [];
  try {
    (0, eval)(script);
    runs.push({ok: true, calls: calls});
  } catch (e) {
    runs.push({ok: false, error: String(e), calls: calls});
  }
}
fs.writeFileSync(process.argv[3], JSON.stringify(runs));
)JS";

// Reads the file as raw bytes; a file that cannot be opened gives an empty string, which the JSON
// parse below then rejects.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The scripts reach Node as one JSON array, and the results come back as one JSON array in the
// same order.
std::vector<ScriptRun> RunScriptsInNode(const std::vector<std::string>& scripts) {
  // A folder of this run's own, removed at exit.
  static const struct Folder {
    // mkdtemp replaces the six X's in the buffer and returns null on failure; the files then go
    // straight into /tmp, which the destructor does not remove.
    Folder() {
      char pattern[] = "/tmp/corvanthe-node-page-XXXXXX";
      path = mkdtemp(pattern) ? pattern : "/tmp";
    }
    // As a function-level static, the folder is made on the first call, shared by every later call
    // and removed at program exit.
    ~Folder() {
      std::error_code ignored;
      if (path != "/tmp") std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } folder;
  const std::string stub = folder.path + "/page.js";
  const std::string input = folder.path + "/scripts.json";
  const std::string output = folder.path + "/runs.json";
  // The temporary stream is flushed and closed at the end of the statement, before Node reads the
  // file.
  std::ofstream(stub, std::ios::binary) << kStubPage;
  // A script that is not valid UTF-8 cannot be written here and fails the test: the page would not
  // read it either.
  std::ofstream(input, std::ios::binary) << nlohmann::json(scripts).dump();
  // With the old output gone, a Node run that writes nothing leaves no file to parse, so a stale
  // result from an earlier call cannot be read.
  std::remove(output.c_str());

  // The three paths are joined with plain spaces and no quoting.
  const std::string command = std::string(CORVANTHE_NODE) + " " + stub + " " + input + " " + output;
  // A nonzero status comes from Node failing to start or from the stub program exiting with an
  // error.
  const int status = std::system(command.c_str());
  if (status != 0) {
    ADD_FAILURE() << "Node.js did not run (" << command << "); scripts/setup installs it";
    return {};
  }
  // Parsing with exceptions off turns a missing or broken file into a discarded value, which fails
  // is_array below.
  const nlohmann::json runs = nlohmann::json::parse(ReadAll(output), nullptr, false);
  if (!runs.is_array() || runs.size() != scripts.size()) {
    ADD_FAILURE() << "Node.js gave no result for every script";
    return {};
  }
  std::vector<ScriptRun> result;
  // value() gives false and empty text when a key is absent; each call becomes its function name
  // and its argument array.
  for (const nlohmann::json& run : runs) {
    ScriptRun r;
    r.Ok = run.value("ok", false);
    r.Error = run.value("error", "");
    for (const nlohmann::json& call : run["calls"]) r.Calls.push_back({call[0].get<std::string>(), call[1]});
    result.push_back(std::move(r));
  }
  return result;
}

}  // namespace corvanthe::test
