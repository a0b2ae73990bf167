{{define "login" -}}
<!DOCTYPE html>
<html lang="{{lang}}">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{T "Log in"}} · Orvane</title>
  <link rel="icon" href="/favicon.svg" type="image/svg+xml">
  <link rel="stylesheet" href="/css/orvane.css">
  <script type="module" src="/js/orvane.js"></script>
  {{template "messages"}}
</head>
<body class="login">
  <main id="main">
    {{template "notice"}}
    {{block "content" .}}{{end}}
  </main>
  <footer class="login-foot">{{template "language-switch"}}</footer>
</body>
</html>
{{- end}}
