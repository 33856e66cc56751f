# Build warnings are errors everywhere.
add_compile_options(-Wall -Wextra -Werror)
