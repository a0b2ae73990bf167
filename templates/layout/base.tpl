{{define "base" -}}
<!DOCTYPE html>
<html lang="it">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{block "title" .}}Orvane{{end}} · Orvane</title>
  <link rel="stylesheet" href="/css/orvane.css">
  <script src="/js/orvane.js" defer></script>
</head>
<body>
  <a class="skip" href="#main">Skip to content</a>
  <header class="top">
    <a class="brand" href="/">Orvane</a>
    <nav aria-label="Main">
      <ul>
        <li><a href="/">Dashboard</a></li>
        <li><a href="/teachers">Teachers</a></li>
        <li><a href="/classes">Classes</a></li>
        <li><a href="/subjects">Subjects</a></li>
        <li><a href="/activities">Activities</a></li>
        <li><a href="/school/1">School</a></li>
      </ul>
    </nav>
    <a class="logout" href="/logout">Log out</a>
  </header>
  <main id="main">
    {{block "content" .}}{{end}}
  </main>
</body>
</html>
{{- end}}
