// Replaced by the stand-in services.
