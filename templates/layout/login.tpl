{{define "login" -}}
<!DOCTYPE html>
<html lang="it">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Log in · Orvane</title>
  <link rel="stylesheet" href="/css/orvane.css">
</head>
<body class="login">
  <main id="main">
    {{block "content" .}}{{end}}
  </main>
</body>
</html>
{{- end}}
