// Exported marker that asks hybrid-graphics drivers to run the process on the
// discrete NVIDIA GPU. Harmless where no such driver exists.
extern "C" {
__attribute__((visibility("default"), used)) int NvOptimusEnablementCuda = 1;
}
