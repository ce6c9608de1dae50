// Placeholder translation unit for layers that hold only headers.
