{{define "title"}}{{if .Update}}Edit subject{{else}}Add subject{{end}}{{end}}
{{define "current-subjects"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{if .Update}}Edit subject{{else}}Add subject{{end}}</h1>
<form class="card" method="post" action="{{.SubmitUrl}}">
  <label for="name">Name</label>
  <input id="name" name="Name"{{if .Update}} value="{{.Subject.Name}}"{{end}} required>
  <button type="submit">{{if .Update}}Save{{else}}Add{{end}}</button>
</form>
{{end}}
