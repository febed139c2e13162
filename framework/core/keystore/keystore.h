// The application's keystore: one FileKeystore in the keystore directory, its password file,
// the resolver for "keystore." names and the watch that reloads the store when it is replaced.
//
//   keystore::SetDataDirSource([env] { return env->GetDataDir(); });    // at start-up
//   config::RegisterOption("keystore", keystore::GetVariableResolver());
//   runtime::Spawn([] { keystore::Watch(); });     // "keystore_changes_notify": opens the
//                                                   // store, then watches it
//   global::RegisterShutdownCallback(keystore::CloseWatch);
//   Result<std::string> token = keystore::GetValue("token");
//
// Files: the keystore directory is ".keystore" in the base directory, which is the value of
// KEYSTORE_PATH when that is set (even empty: then relative to the working directory), else
// the node's data directory. In it "ks" (the store, 0600), "key" (the password: the file's
// whole content, byte for byte; made when missing with 32 characters of a-z0-9 from a secure
// random source, mode 0600) and "ks.lock" (serialises saves between processes).
//
// Contract:
//   - GetOrInitKeystore opens the keystore once (the directory made 0750 when missing, the
//     password read or made, the store opened, the entry "nothing" stored and saved) and
//     hands the keystore, or the error that made it unavailable, to every caller.
//   - The resolver answers only names beginning "keystore.": the value of the key after the
//     prefix as text with PlainParseConfig, an absent key as the empty text. When the keystore
//     is unavailable the reference fails with "keystore is unavailable: <cause>"; the failure
//     is final (no later resolver turns the name into text), so a reference to a secret never
//     reaches a peer as its own text. Other names go to the resolvers added before it.
//   - The first opening saves the store whether it changed or not: the store file exists
//     after it, and every start of the process seals it under a fresh salt and nonce.
//   - Watch makes the first opening (a failure logged as "init keystore error: ..."), then
//     watches the keystore directory and reopens the store whenever "ks" is created anew (our
//     own saves replace it by rename); a failed reopen makes the keystore unavailable, logged
//     the same way, until a later event opens it again. Watch returns once CloseWatch was
//     called.
//   - AwaitOpening returns once a first opening in progress (the store being made) is over,
//     at once when none is: a process that ends soon after its start calls it first, so that
//     the store it began to make is on disk and the next start need not make it again.
//
// Process-wide state of this package (keystore.cpp): the data-directory source, the current
// keystore or its error with the once-guard of the first opening, and the watcher.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/conftree/options.h"
#include "framework/lib/keystore/file_keystore.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::keystore {

// Where the base directory comes from when KEYSTORE_PATH is not set (the Env's data
// directory). Without a source the base directory is the working directory.
void SetDataDirSource(std::function<Result<std::string>()> source);

// The base directory described above (".keystore" is made inside it).
Result<std::string> GetKeystoreBasePath();

Result<std::shared_ptr<Keystore>> GetOrInitKeystore();
// The writable view of the current keystore, sharing its ownership.
Result<std::shared_ptr<WritableKeystore>> GetWriteableKeystore();

// The secret's bytes: the keystore's error, or kErrKeyDoesntExists.
Result<std::string> GetValue(std::string_view key);
// Stores the secret and saves the file.
Error SetValue(std::string_view key, std::string_view value);

// The configuration option that adds the keystore resolver (see above).
conftree::Option GetVariableResolver();

// The body of the task "keystore_changes_notify"; returns after CloseWatch.
void Watch();
// See the contract above.
void AwaitOpening();
// Closes the watcher when there is one (also before Watch made it: Watch then returns at once).
void CloseWatch();

// Reopens the store from the files (steps of the first opening, without the entry "nothing")
// and makes the result, keystore or error, the current one. Watch calls it on every new "ks".
Error Reload();

// Forgets the current keystore and the once-guard, so that the next GetOrInitKeystore opens
// the files again (the `keystore` command in a process that already opened it; tests).
void Reset();

}  // namespace qx::keystore
