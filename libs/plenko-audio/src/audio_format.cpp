// Placeholder translation unit so the library links before its modules exist.
namespace plenko_audio {}
