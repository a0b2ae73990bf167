{{define "title"}}{{.Subject.Name}}{{end}}
{{define "current-subjects"}} aria-current="true"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{.Subject.Name}}</h1>
  <a class="button" href="/subjects/{{.Subject.ID}}/update">Edit</a>
</div>
<h2>Teachers</h2>
{{if .Teachers}}
<ul>
  {{range .Teachers}}<li><a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a></li>{{end}}
</ul>
{{else}}
<p class="muted">No teacher teaches this subject.</p>
{{end}}
<p><a href="/subjects">All subjects</a></p>
{{end}}
