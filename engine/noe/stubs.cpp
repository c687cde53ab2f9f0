// Placeholders for this subsystem until it is built.
namespace qvx {}
