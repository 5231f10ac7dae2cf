# Command-line tests of the tessel program.
import os
import lit.formats

config.name = "tessel"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".test"]
config.test_source_root = os.path.dirname(__file__)
config.excludes = ["Inputs"]

# Our binaries and test stand-ins first, then the LLVM tools (FileCheck,
# yaml2obj, not), then the system.
path = [config.tessel_bin_dir, config.llvm_tools_dir, os.environ.get("PATH", "")]
config.environment["PATH"] = os.pathsep.join(path)
# Log lines are plain and at the default filter unless a test says otherwise.
config.environment["NO_COLOR"] = "1"
for name in ["DAD_LOG", "DAD_LOG_FORMAT", "DUDUDU_SDK_ENABLED", "CLICOLOR", "CLICOLOR_FORCE"]:
    config.environment.pop(name, None)

config.substitutions.append(("%schemas", os.path.join(config.source_root, "dad-package", "schema")))
config.substitutions.append(("%testing", os.path.join(config.source_root, "testing")))
config.substitutions.append(("%bin", config.tessel_bin_dir))
# The simulated device, preloaded into tessel by the device tests.
config.substitutions.append(("%simdev", os.path.join(config.binary_root, "lib", "libsimdev.so")))
# In sanitized builds the preloaded simulated device comes before the ASan runtime.
config.environment["ASAN_OPTIONS"] = ":".join(filter(None, ["verify_asan_link_order=0", os.environ.get("ASAN_OPTIONS")]))
